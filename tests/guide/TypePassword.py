#!/usr/bin/env python3
"""Runs a shell command on a terminal of its own and types the password from the environment
variable JZ_TYPED_PASSWORD at each "Enter password:" prompt, as a person would. The database
clients read passwords from the terminal only, so the guide's commands can be run unchanged.
  TypePassword.py 'COMMAND'    exit status: the command's"""
import os
import pty
import sys

PROMPT = b"Enter password:"


def main():
    password = os.environ["JZ_TYPED_PASSWORD"].encode() + b"\n"
    pid, fd = pty.fork()
    if pid == 0:
        os.execvp("bash", ["bash", "-eo", "pipefail", "-c", sys.argv[1]])
    seen = b""
    while True:
        try:
            chunk = os.read(fd, 4096)
        except OSError:
            break
        if not chunk:
            break
        sys.stdout.buffer.write(chunk)
        sys.stdout.flush()
        seen += chunk
        while PROMPT in seen:
            os.write(fd, password)
            seen = seen[seen.index(PROMPT) + len(PROMPT):]
        seen = seen[-len(PROMPT):]
    _, status = os.waitpid(pid, 0)
    sys.exit(os.waitstatus_to_exitcode(status))


main()
