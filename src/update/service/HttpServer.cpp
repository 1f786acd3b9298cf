/*
 * Runs a minimal HTTP/1.1 server. The constructor binds an IPv4 listening socket, and Run accepts
 * connections forever, giving each one to a detached thread. That thread's Serve reads the header
 * block up to the blank line, parses the request line and headers, and reads Content-Length body
 * bytes. It then calls the handler and writes one response, either an in-memory body or a file
 * streamed in 64 KiB chunks. A handler exception becomes a 500 carrying its message.
 */
#include "update/service/HttpServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <thread>

namespace jz::service {

namespace {

// Serve checks this before each recv, so up to one receive buffer (16384 bytes) beyond it can
// arrive before the 413.
const size_t MaxHeaderBytes = 64 * 1024;
const size_t MaxBodyBytes = 16 * 1024 * 1024;

// Loops because send may write fewer bytes than asked. MSG_NOSIGNAL makes a write to a closed peer
// return an error instead of raising SIGPIPE.
bool SendAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

const char* StatusText(int status) {
  switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 413: return "Payload Too Large";
    default: return "Internal Server Error";
  }
}

void SendResponse(int fd, const THttpResponse& r) {
  std::string body = r.Body;
  std::ifstream file;
  size_t length = body.size();
  if (!r.FilePath.empty()) {
    // Opening at the end (ate) makes tellg return the file size, which becomes Content-Length
    // before the rewind.
    file.open(r.FilePath, std::ios::binary | std::ios::ate);
    length = static_cast<size_t>(file.tellg());
    file.seekg(0);
  }
  std::string head = "HTTP/1.1 " + std::to_string(r.Status) + " " + StatusText(r.Status) + "\r\n";
  head += "Content-Type: " + r.ContentType + "\r\n";
  head += "Content-Length: " + std::to_string(length) + "\r\n";
  head += "Connection: close\r\n\r\n";
  if (!SendAll(fd, head.data(), head.size())) return;
  if (r.FilePath.empty()) {
    SendAll(fd, body.data(), body.size());
    return;
  }
  char buf[65536];
  // The last read may fill only part of buf and set failbit, but gcount still holds those bytes,
  // so they are sent before the loop ends.
  while (file) {
    file.read(buf, sizeof buf);
    if (file.gcount() > 0 && !SendAll(fd, buf, static_cast<size_t>(file.gcount()))) return;
  }
}

void Serve(int fd, const THttpHandler& handler) {
  timeval tv{30, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  std::string data;
  char buf[16384];
  size_t headerEnd = std::string::npos;
  while ((headerEnd = data.find("\r\n\r\n")) == std::string::npos) {
    if (data.size() > MaxHeaderBytes) return SendResponse(fd, {413, "text/plain", "too large", ""});
    const ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return;
    data.append(buf, static_cast<size_t>(n));
  }
  THttpRequest req;
  const std::string head = data.substr(0, headerEnd);
  size_t lineEnd = head.find("\r\n");
  const std::string requestLine = head.substr(0, lineEnd);
  const size_t sp1 = requestLine.find(' ');
  // Searching from just past the first space finds the second, e.g. "POST /CDS HTTP/1.1" gives
  // Method POST and Path /CDS. Fewer than two spaces is a 400.
  const size_t sp2 = requestLine.find(' ', sp1 == std::string::npos ? 0 : sp1 + 1);
  if (sp1 == std::string::npos || sp2 == std::string::npos)
    return SendResponse(fd, {400, "text/plain", "bad", ""});
  req.Method = requestLine.substr(0, sp1);
  req.Path = requestLine.substr(sp1 + 1, sp2 - sp1 - 1);
  // Each pass takes the text after the previous CRLF up to the next. The last header has no CRLF
  // inside head, so find gives npos and the loop stops after it. A later duplicate name overwrites
  // an earlier one.
  while (lineEnd != std::string::npos && lineEnd < head.size()) {
    const size_t start = lineEnd + 2;
    lineEnd = head.find("\r\n", start);
    const std::string line =
        head.substr(start, lineEnd == std::string::npos ? std::string::npos : lineEnd - start);
    const size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string name = line.substr(0, colon);
    for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string value = line.substr(colon + 1);
    value.erase(0, value.find_first_not_of(" \t"));
    req.Headers[name] = value;
  }
  size_t length = 0;
  if (auto it = req.Headers.find("content-length"); it != req.Headers.end()) {
    try {
      length = std::stoul(it->second);
    } catch (const std::exception&) {
      return SendResponse(fd, {400, "text/plain", "bad length", ""});
    }
  }
  if (length > MaxBodyBytes) return SendResponse(fd, {413, "text/plain", "too large", ""});
  req.Body = data.substr(headerEnd + 4);
  while (req.Body.size() < length) {
    const ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return;
    req.Body.append(buf, static_cast<size_t>(n));
  }
  // Drops bytes past Content-Length that came in the same recv. Without the header, length is 0
  // and the body is empty.
  req.Body.resize(length);
  THttpResponse response;
  try {
    response = handler(req);
  } catch (const std::exception& e) {
    response = {500, "text/plain", e.what(), ""};
  }
  SendResponse(fd, response);
}

}  // namespace

THttpServer::THttpServer(const std::string& address, int port) {
  Listener = socket(AF_INET, SOCK_STREAM, 0);
  if (Listener < 0) throw std::runtime_error("cannot create a socket");
  int on = 1;
  setsockopt(Listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  if (inet_pton(AF_INET, address.c_str(), &a.sin_addr) != 1)
    throw std::runtime_error("bad listen address " + address);
  if (bind(Listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
    throw std::runtime_error("cannot bind " + address + ":" + std::to_string(port) + ": " +
                             std::strerror(errno));
  if (listen(Listener, 64) != 0) throw std::runtime_error("cannot listen");
  socklen_t len = sizeof a;
  // Reads the bound address back so that port 0 reports the port the kernel chose.
  getsockname(Listener, reinterpret_cast<sockaddr*>(&a), &len);
  BoundPort = ntohs(a.sin_port);
}

THttpServer::~THttpServer() {
  if (Listener >= 0) close(Listener);
}

void THttpServer::Run(const THttpHandler& handler) {
  for (;;) {
    const int fd = accept(Listener, nullptr, nullptr);
    if (fd < 0) continue;
    std::thread([fd, &handler] {
      Serve(fd, handler);
      // Shutting the write side ends the response for the client. Draining its unread bytes, with
      // a one-second timeout per recv, keeps close from resetting the connection while the client
      // still reads.
      shutdown(fd, SHUT_WR);
      char drain[256];
      timeval tv{1, 0};
      setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
      while (recv(fd, drain, sizeof drain, 0) > 0) {
      }
      close(fd);
    }).detach();
  }
}

}  // namespace jz::service
