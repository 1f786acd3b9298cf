#!/usr/bin/env bash
# The user's guides: the commands they mark "tested" are the same in both languages and run as
# written against the private server, on a sample unit: back up both databases, list the units,
# migrate, re-run one step, restore — and the restore gives back both databases exactly as they
# were before the run (tables, columns, indexes, functions and every row's bytes, Thai text
# included).
#   GuideTest.sh SOURCE_DIR BIN_DIR      (server: JZ_DB_PORT, JZ_DB_USER, JZ_DB_PASSWORD)
set -euo pipefail
SRC="$1"
BIN="$2"
HERE="$(cd "$(dirname "$0")" && pwd)"
fail() { echo "FAIL: $*" >&2; exit 1; }

# The code block that follows the line "<!-- tested: NAME -->" in a guide.
block() {
  awk -v tag="<!-- tested: $2 -->" '
    $0 == tag { found = 1; next }
    found == 1 && /^```/ { found = 2; next }
    found == 2 && /^```/ { exit }
    found == 2 { print }' "$1"
}
NAMES=(backup restore config units check run one-step)
for name in "${NAMES[@]}"; do
  en="$(block "$SRC/docs/guide.en.md" "$name")"
  th="$(block "$SRC/docs/guide.th.md" "$name")"
  [ -n "$en" ] || fail "guide.en.md has no tested block '$name'"
  [ "$en" = "$th" ] || fail "the block '$name' differs between guide.en.md and guide.th.md"
done

# The names the guide asks the reader to set, pointed at the private server.
export HOST=127.0.0.1 PORT="${JZ_DB_PORT:-33306}" LOGIN="${JZ_DB_USER:-jz}"
export SOURCE_DB="jhcisdb_guide_$$" TARGET_DB="zarvo_pcu_guide_$$"
PASSWORD="${JZ_DB_PASSWORD:-jz}"
export JZ_SOURCE_PASSWORD="$PASSWORD" JZ_TARGET_PASSWORD="$PASSWORD" JZ_TYPED_PASSWORD="$PASSWORD"
export PATH="$BIN:$PATH"
WORK="$(mktemp -d)"
CONNECT=(--source-host "$HOST" --source-port "$PORT" --source-db "$SOURCE_DB" --source-user "$LOGIN"
         --target-host "$HOST" --target-port "$PORT" --target-db "$TARGET_DB" --target-user "$LOGIN")
cleanup() {
  "$BIN/jhcis2zarvo-sample" "${CONNECT[@]}" --drop >/dev/null 2>&1 || true
  rm -rf "$WORK"
}
trap cleanup EXIT
cd "$WORK"
umask 077
printf '[client]\npassword=%s\n' "$PASSWORD" >"$WORK/client.cnf"
sql() { mariadb --defaults-extra-file="$WORK/client.cnf" -h "$HOST" -P "$PORT" -u "$LOGIN" -N -B "$@"; }

# Everything a restore must give back: tables with their columns and indexes, functions, and a
# checksum of every table's rows.
snapshot() {
  local db="$1" tables
  sql -e "select table_name, column_name, column_type, collation_name from information_schema.columns
          where table_schema = '$db' order by table_name, ordinal_position;
          select table_name, index_name, column_name from information_schema.statistics
          where table_schema = '$db' order by table_name, index_name, seq_in_index;
          select routine_name, md5(routine_definition) from information_schema.routines
          where routine_schema = '$db' order by routine_name"
  tables="$(sql -e "select group_concat(concat('\`', table_name, '\`') order by table_name)
                    from information_schema.tables where table_schema = '$db'")"
  sql "$db" -e "checksum table $tables extended" | sed "s/^$db\.//"
}

"$BIN/jhcis2zarvo-sample" "${CONNECT[@]}" --create --persons 120 --unit 07712 >/dev/null
# The sample holds Thai text as TIS-620 bytes: the checksums below cover it.
[ "$(sql "$SOURCE_DB" -e "select count(*) from person where hex(fname) regexp '^(..)*[A-F].'")" -gt 0 ] \
  || fail "the sample unit has no Thai names to protect"
before_source="$(snapshot "$SOURCE_DB")"
before_target="$(snapshot "$TARGET_DB")"

"$HERE/TypePassword.py" "$(block "$SRC/docs/guide.en.md" backup)" >/dev/null || fail "the backup commands failed"
for db in "$SOURCE_DB" "$TARGET_DB"; do [ -s "$db-before.sql" ] || fail "no backup $db-before.sql"; done

# The guide's settings file with this server's values.
block "$SRC/docs/guide.en.md" config | awk -v host="$HOST" -v port="$PORT" -v user="$LOGIN" \
    -v source="$SOURCE_DB" -v target="$TARGET_DB" '
  /^\[/ { side = $0 }
  /^host = / { $0 = "host = \"" host "\"" }
  /^port = / { $0 = "port = " port }
  /^user = / { $0 = "user = \"" user "\"" }
  /^database = / { $0 = "database = \"" (side == "[source]" ? source : target) "\"" }
  { print }' >unit.toml

units="$(bash -eo pipefail -c "$(block "$SRC/docs/guide.en.md" units)")" || fail "units failed"
grep -q '^07712' <<<"$units" || fail "units did not list 07712: $units"
# The check writes nothing: both databases are as they were, and nothing blocks on the sample.
bash -eo pipefail -c "$(block "$SRC/docs/guide.en.md" check)" >check.out 2>check.err \
  || fail "'check' failed: $(tail -n 5 check.out check.err)"
grep -q "^Result: 0 blocking" check.out || fail "the check blocks on the sample: $(tail -n 5 check.out)"
[ "$(snapshot "$SOURCE_DB")" = "$before_source" ] || fail "the check changed JHCIS"
[ "$(snapshot "$TARGET_DB")" = "$before_target" ] || fail "the check changed Zarvo"
for name in run one-step; do
  out="$(bash -eo pipefail -c "$(block "$SRC/docs/guide.en.md" "$name")" 2>"$name.err")" \
    || fail "'$name' failed: $(tail -n 5 "$name.err")"
  [ "$(tail -n 1 <<<"$out")" = Done. ] || fail "'$name' did not end with Done.: $(tail -n 3 <<<"$out")"
done
[ "$(sql "$TARGET_DB" -e "select count(*) from person")" -gt 0 ] || fail "the run wrote no persons"
[ "$(snapshot "$SOURCE_DB")" != "$before_source" ] || fail "the run left JHCIS as it was: nothing to restore"

"$HERE/TypePassword.py" "$(block "$SRC/docs/guide.en.md" restore)" >/dev/null || fail "the restore commands failed"
diff <(echo "$before_source") <(snapshot "$SOURCE_DB") || fail "JHCIS after the restore differs from before the run"
diff <(echo "$before_target") <(snapshot "$TARGET_DB") || fail "Zarvo after the restore differs from before the run"
echo "guide test: backup, units, run, one step and restore as the guides write them"
