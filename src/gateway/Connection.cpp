/*
 * Runs SQL through a pluggable driver and adds behaviour around each statement. Writes are grouped
 * into transactions that are committed every BatchSize statements. Text parameters too long for
 * their column are cut, and each cut is reported. Rows written are counted per table, and
 * catalogue and parameter-column lookups are cached. A connection stops after a server wait
 * timeout. Open must come before any statement. Execute and ExecuteMany share the transaction
 * state (InTransaction, PendingWrites), the parameter maps and the catalogue. A schema change or
 * Close drops these caches and increments SchemaChanges.
 */
#include "gateway/Connection.h"
#include "gateway/RowHelpers.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdint>

namespace jz {

namespace {

// Skips leading blanks and opening parentheses, then collects letters in upper case up to the
// first non-letter, so " (select x" gives "SELECT". Execute and ExecuteMany use this word to tell
// writes and schema changes apart.
std::string FirstWordUpper(const std::string& sql) {
  size_t i = 0;
  while (i < sql.size() && (std::isspace(static_cast<unsigned char>(sql[i])) || sql[i] == '(')) ++i;
  std::string w;
  while (i < sql.size() && std::isalpha(static_cast<unsigned char>(sql[i])))
    w += static_cast<char>(std::toupper(static_cast<unsigned char>(sql[i++])));
  return w;
}

// Execute commits the open batch before any of these words. For all but TRUNCATE it also drops the
// catalogue, prepared statements and parameter maps.
bool IsSchemaChange(const std::string& word) {
  return word == "ALTER" || word == "CREATE" || word == "DROP" || word == "TRUNCATE" || word == "RENAME";
}

// The pieces of a statement text that tell which column a "?" goes into: words and names
// (quoted names unquoted), single punctuation marks, and literals (each kept as "'").
struct TToken {
  // For a quoted literal this is just "'". For a backtick name it is the name without its quotes,
  // with Name set.
  std::string Text;  // a word or name as written, or the mark
  bool Name = false;
};

// Double-quoted text counts as a literal, not a name. Inside quotes, a backslash takes the next
// character (not inside backticks) and a doubled quote stands for one. An unclosed quote runs to
// the end of the text. Multi-character operators such as "<=" become one token per character.
std::vector<TToken> Tokens(const std::string& sql) {
  std::vector<TToken> out;
  size_t i = 0;
  while (i < sql.size()) {
    const unsigned char c = static_cast<unsigned char>(sql[i]);
    if (std::isspace(c)) {
      ++i;
    } else if (c == '\'' || c == '"' || c == '`') {
      std::string text;
      size_t j = i + 1;
      for (; j < sql.size(); ++j) {
        if (sql[j] == '\\' && c != '`' && j + 1 < sql.size()) {
          text += sql[++j];
        } else if (static_cast<unsigned char>(sql[j]) == c) {
          if (j + 1 < sql.size() && static_cast<unsigned char>(sql[j + 1]) == c) {
            text += sql[++j];
          } else {
            break;
          }
        } else {
          text += sql[j];
        }
      }
      // Moves past the closing quote. For an unclosed quote, j is the text's size, so i passes the
      // end and the scan stops.
      i = j + 1;
      if (c == '`') out.push_back({text, true});
      else
        out.push_back({"'", false});
    } else if (std::isalnum(c) || c == '_' || c == '$' || c >= 0x80) {
      size_t j = i;
      while (j < sql.size() && (std::isalnum(static_cast<unsigned char>(sql[j])) || sql[j] == '_' ||
                                sql[j] == '$' || static_cast<unsigned char>(sql[j]) >= 0x80))
        ++j;
      out.push_back({sql.substr(i, j - i), false});
      i = j;
    } else {
      // Every other character, including "?" and ".", is its own token.
      out.push_back({std::string(1, static_cast<char>(c)), false});
      ++i;
    }
  }
  return out;
}

// A backtick name never matches a keyword, so a column named `values` is not read as the keyword.
// The word passed in must be lower case.
bool IsWord(const TToken& t, const char* word) { return !t.Name && Lower(t.Text) == word; }

// A table or column name at tokens[i] ("name", "`name`", "db.name"): the last part; i moves past it.
std::string NameAt(const std::vector<TToken>& t, size_t& i) {
  // On a delimiter it returns "" and leaves i unmoved; callers use that to detect a list that is
  // not plain names. For tokens "db" "." "person" it returns "person" and leaves i after it.
  std::string name;
  while (i < t.size()) {
    if (t[i].Text == "(" || t[i].Text == ")" || t[i].Text == "," || t[i].Text == "=" || t[i].Text == "?" ||
        t[i].Text == "'")
      break;
    name = t[i].Text;
    if (i + 1 < t.size() && t[i + 1].Text == ".") {
      i += 2;
      continue;
    }
    ++i;
    break;
  }
  return name;
}

// The column of each "?" of an insert with a column list and values, or of a one-table update:
// "" where a "?" is not a whole value of one column. False when the statement is not one of those.
bool ParamColumnNames(const std::vector<TToken>& t, std::string& table, std::vector<std::string>& columns) {
  size_t i = 0;
  if (t.empty()) return false;
  const std::string head = Lower(t[0].Text);
  // Skips the modifiers and an optional "into", then reads the table, the column list and one or
  // more value rows. In "insert into t (a,b) values (?, concat(?,'x'))" the first item is a single
  // "?" and gives "a". The second item holds one "?" among six tokens and gives "".
  if (head == "insert" || head == "replace") {
    ++i;
    while (i < t.size() && (IsWord(t[i], "low_priority") || IsWord(t[i], "delayed") ||
                            IsWord(t[i], "high_priority") || IsWord(t[i], "ignore")))
      ++i;
    if (i < t.size() && IsWord(t[i], "into")) ++i;
    table = NameAt(t, i);
    if (table.empty() || i >= t.size() || t[i].Text != "(") return false;
    std::vector<std::string> names;
    for (++i; i < t.size() && t[i].Text != ")";) {
      if (t[i].Text == ",") {
        ++i;
        continue;
      }
      const size_t before = i;
      names.push_back(NameAt(t, i));
      // The column list holds something other than a name, such as a literal or "?".
      if (i == before) return false;
    }
    if (i >= t.size()) return false;
    ++i;
    if (i >= t.size() || !(IsWord(t[i], "values") || IsWord(t[i], "value"))) return false;
    ++i;
    // Each row: "(" value, value, … ")", rows separated by commas.
    while (i < t.size() && t[i].Text == "(") {
      size_t item = 0;
      int depth = 0;
      std::vector<size_t> marks;  // the "?" of the current item
      size_t itemTokens = 0;
      auto endItem = [&] {
        // A "?" maps to its column only when it is the item's single token. A "?" beyond the end
        // of the column list gets "".
        const bool whole = marks.size() == 1 && itemTokens == 1;
        for (size_t m = 0; m < marks.size(); ++m)
          columns.push_back(whole && item < names.size() ? names[item] : std::string());
        marks.clear();
        itemTokens = 0;
        ++item;
      };
      for (++i; i < t.size(); ++i) {
        const std::string& x = t[i].Text;
        // Commas and parentheses inside nested parentheses do not end an item or a row.
        if (depth == 0 && x == ")") break;
        if (depth == 0 && x == ",") {
          endItem();
          continue;
        }
        if (x == "(") ++depth;
        if (x == ")") --depth;
        if (x == "?") marks.push_back(i);
        ++itemTokens;
      }
      endItem();
      // A row without its closing ")" fails the parse. ParamColumns then drops any entries already
      // pushed.
      if (i >= t.size()) return false;
      ++i;
      if (i < t.size() && t[i].Text == ",") ++i;
    }
    // A "?" after the value rows, such as in an "on duplicate key update" part, gets "". This
    // keeps one entry for every "?".
    for (; i < t.size(); ++i)
      if (t[i].Text == "?") columns.push_back("");
    return true;
  }
  // Reads assignments of the form name = expression, separated by top-level commas, until
  // where/order/limit. "update t set a=?, b=b+? where id=?" gives {"a", "", ""}. Two tables before
  // "set" fail the parse at the comma.
  if (head == "update") {
    ++i;
    while (i < t.size() && (IsWord(t[i], "low_priority") || IsWord(t[i], "ignore"))) ++i;
    table = NameAt(t, i);
    if (table.empty() || i >= t.size() || !IsWord(t[i], "set")) return false;
    ++i;
    bool inSet = true;
    while (i < t.size()) {
      if (!inSet) {
        if (t[i].Text == "?") columns.push_back("");
        ++i;
        continue;
      }
      const std::string column = NameAt(t, i);
      // One assignment not of the form name = ... leaves the whole statement unmapped.
      if (column.empty() || i >= t.size() || t[i].Text != "=") return false;
      ++i;
      int depth = 0;
      size_t marks = 0, tokens = 0;
      for (; i < t.size(); ++i) {
        const std::string& x = t[i].Text;
        if (depth == 0 &&
            (x == "," || IsWord(t[i], "where") || IsWord(t[i], "order") || IsWord(t[i], "limit")))
          break;
        if (x == "(") ++depth;
        if (x == ")") --depth;
        if (x == "?") ++marks;
        ++tokens;
      }
      for (size_t m = 0; m < marks; ++m)
        columns.push_back(marks == 1 && tokens == 1 ? column : std::string());
      if (i < t.size() && t[i].Text == ",") {
        ++i;
      } else {
        inSet = false;
      }
    }
    return true;
  }
  return false;
}

bool StartsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

}  // namespace

// Scans the raw text, lower-casing the name. It reads names quoted in `, " or [ ], and stops a
// bare name at the first character that is not alphanumeric, "_" or ".". "INSERT IGNORE INTO
// db.Person(x)" gives "person". Any statement other than insert, replace, update or delete gives
// "".
std::string WrittenTable(const std::string& sql) {
  size_t i = 0;
  auto skipBlanks = [&] {
    while (i < sql.size() && (std::isspace(static_cast<unsigned char>(sql[i])) || sql[i] == '(')) ++i;
  };
  auto word = [&] {
    skipBlanks();
    std::string w;
    if (i < sql.size() && (sql[i] == '`' || sql[i] == '"' || sql[i] == '[')) {
      const char close = sql[i] == '[' ? ']' : sql[i];
      for (++i; i < sql.size() && sql[i] != close; ++i)
        w += static_cast<char>(std::tolower(static_cast<unsigned char>(sql[i])));
      // Steps past the closing quote or bracket.
      ++i;
      return w;
    }
    while (i < sql.size() &&
           (std::isalnum(static_cast<unsigned char>(sql[i])) || sql[i] == '_' || sql[i] == '.'))
      w += static_cast<char>(std::tolower(static_cast<unsigned char>(sql[i++])));
    return w;
  };
  std::string w = word();
  const bool insert = w == "insert" || w == "replace";
  if (!insert && w != "update" && w != "delete") return {};
  w = word();
  while (w == "ignore" || w == "low_priority" || w == "delayed" || w == "high_priority" || w == "quick")
    w = word();
  // "from" is skipped only for delete, never for insert or replace.
  if (w == "into" || (w == "from" && !insert)) w = word();
  // "db.table": the table.
  const size_t dot = w.rfind('.');
  return dot == std::string::npos ? w : w.substr(dot + 1);
}

// LastTable remembers the previous hit, so a run of writes to one table skips the linear search. A
// table not yet seen gets a new entry with zero counts.
TWriteCounts& TConnection::CountsOf(const std::string& table) {
  if (LastTable < PerTable.size() && PerTable[LastTable].Table == table) return PerTable[LastTable].Counts;
  for (size_t n = 0; n < PerTable.size(); ++n)
    if (PerTable[n].Table == table) {
      LastTable = n;
      return PerTable[n].Counts;
    }
  PerTable.push_back({table, {}});
  LastTable = PerTable.size() - 1;
  return PerTable.back().Counts;
}

// Names the table in wait-error messages, spelled as written (not lower-cased). It takes the name
// after "into", "from", "table" or "on". When that keyword is missing, or the first word is not a
// known statement, it returns "".
std::string StatementTable(const std::string& sql) {
  const std::vector<TToken> t = Tokens(sql);
  if (t.empty()) return {};
  const std::string head = Lower(t[0].Text);
  size_t i = 1;
  if (head == "insert" || head == "replace") {
    while (i < t.size() && !IsWord(t[i], "into")) ++i;
    ++i;
  } else if (head == "update") {
    while (i < t.size() && (IsWord(t[i], "low_priority") || IsWord(t[i], "ignore"))) ++i;
  } else if (head == "delete" || head == "select") {
    while (i < t.size() && !IsWord(t[i], "from")) ++i;
    ++i;
  } else if (head == "alter" || head == "truncate" || head == "drop") {
    while (i < t.size() && !IsWord(t[i], "table")) ++i;
    ++i;
  } else if (head == "create") {
    while (i < t.size() && !IsWord(t[i], "on")) ++i;  // "create index … on <table> (…)"
    ++i;
  } else {
    return {};
  }
  if (i >= t.size()) return {};
  return NameAt(t, i);
}

// Returns the byte length of the longest prefix, in whole characters, that fits both MaxChars and
// MaxBytes. columnBytes is set to what that prefix takes in the column. An empty connection
// charset is taken as tis620. Example: tis620 sent, utf8 column with MaxBytes 10, text "ab" plus
// three Thai bytes. The stored sizes are 1, 1, 3 and 3, and the third Thai byte would make 11. The
// result is 4, with columnBytes 8.
size_t FittingLength(const std::string& text, const TColumnInfo& column, const std::string& connectionCharset,
                     size_t& columnBytes) {
  columnBytes = text.size();
  if (column.MaxChars <= 0 && column.MaxBytes <= 0) return text.size();
  const std::string sent = Lower(connectionCharset.empty() ? std::string("tis620") : connectionCharset);
  const std::string held = Lower(column.Charset);
  const bool sentUtf8 = StartsWith(sent, "utf8");
  const bool heldUtf8 = StartsWith(held, "utf8");
  const uint64_t maxChars = column.MaxChars > 0 ? static_cast<uint64_t>(column.MaxChars) : UINT64_MAX;
  const uint64_t maxBytes = column.MaxBytes > 0 ? static_cast<uint64_t>(column.MaxBytes) : UINT64_MAX;
  uint64_t chars = 0, bytes = 0;
  size_t at = 0;
  while (at < text.size()) {
    const unsigned char lead = static_cast<unsigned char>(text[at]);
    size_t width = 1;  // bytes of this character as sent
    // Sent as UTF-8, the lead byte gives the character's width. Any other charset sends one byte
    // per character.
    if (sentUtf8) width = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    // Keeps a multi-byte sequence cut short at the end of the text from reading past it.
    width = std::min(width, text.size() - at);
    uint64_t stored = width;  // bytes of this character in the column
    if (held.empty() || held == "binary") stored = width;
    else if (!heldUtf8)
      stored = 1;
    else if (!sentUtf8)
      stored = lead < 0x80 ? 1 : sent == "tis620" ? 3 : 2;
    // Stops at the first character that would pass either limit, so the text is never cut inside a
    // character.
    if (chars + 1 > maxChars || bytes + stored > maxBytes) break;
    ++chars;
    bytes += stored;
    at += width;
  }
  columnBytes = static_cast<size_t>(bytes);
  return at;
}

// The lookup ignores case. Under 16 columns it searches linearly. Otherwise it builds a map from
// lower-cased name to index. The map is rebuilt whenever Columns' storage or size differs from
// when it was last built. try_emplace keeps the first of duplicate names, as the linear search
// does.
const TColumnInfo* TTableInfo::Column(const std::string& name) const {
  if (Columns.size() < 16) {
    for (const auto& c : Columns)
      if (strcasecmp(c.Name.c_str(), name.c_str()) == 0) return &c;
    return nullptr;
  }
  auto lower = [](std::string text) {
    for (char& ch : text)
      if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    return text;
  };
  if (IndexedData != Columns.data() || IndexedSize != Columns.size()) {
    ByName.clear();
    for (size_t i = 0; i < Columns.size(); ++i) ByName.try_emplace(lower(Columns[i].Name), i);
    IndexedData = Columns.data();
    IndexedSize = Columns.size();
  }
  auto it = ByName.find(lower(name));
  return it == ByName.end() ? nullptr : &Columns[it->second];
}

std::vector<std::string> TTableInfo::PrimaryKey() const {
  std::vector<std::string> keys;
  for (const auto& c : Columns)
    if (c.PrimaryKey) keys.push_back(c.Name);
  return keys;
}

// Close may throw through the driver. Those errors are dropped here so that destruction never
// throws.
TConnection::~TConnection() {
  try {
    Close();
  } catch (...) {
  }
}

// Closes first, so reopening discards the old driver and every cache. ForcedProtocol, when set,
// decides the driver instead of Params.Protocol.
void TConnection::Open() {
  Close();
  Driver = CreateDriver(ForcedProtocol.empty() ? Params.Protocol : ForcedProtocol);
  Driver->Open(Params);
}

// An open batch is committed, not rolled back, and commit errors are ignored. Clearing StuckError
// lets a reopened connection query the server again.
void TConnection::Close() {
  StuckError.clear();
  ParamMaps.clear();
  if (Driver) {
    if (InTransaction && Driver->Connected()) {
      try {
        Driver->Commit();
      } catch (...) {
      }
    }
    Driver->Close();
  }
  Driver.reset();
  InTransaction = false;
  PendingWrites = 0;
  Catalogue.clear();
  ++SchemaChanges;
}

void TConnection::RequireOpen() const {
  if (!Connected()) throw EDatabaseError("Connection " + Name + " is not open");
}

// Every driver call goes through here. OnStatement(true) fires before the call and
// OnStatement(false) after it, even when the call throws. A wait error is remembered with the
// table name in front ("person: " plus the driver's message), and every later call throws it until
// Close. Other exceptions pass through unchanged.
template <typename F>
auto TConnection::Watched(const std::string& sql, F&& work, const std::string& table) -> decltype(work()) {
  // A server that did not answer in time is not asked again: the run ends with its error.
  if (!StuckError.empty()) throw EServerWaitError(StuckError);
  struct TWatch {
    TConnection& C;
    explicit TWatch(TConnection& c) : C(c) {
      if (C.OnStatement) C.OnStatement(true);
    }
    ~TWatch() {
      if (C.OnStatement) C.OnStatement(false);
    }
  } watch(*this);
  try {
    return work();
  } catch (const EServerWaitError& e) {
    const std::string named = table.empty() ? StatementTable(sql) : table;
    StuckError = named.empty() ? std::string(e.what()) : named + ": " + e.what();
    throw EServerWaitError(StuckError);
  }
}

// BeforeStatement sees the text before it runs. After the query, each impossible date the driver
// reports is handed to OnImpossibleDate together with its packet.
TDataPacket TConnection::Query(const std::string& sql, const std::vector<TValue>& params) {
  RequireOpen();
  if (BeforeStatement) BeforeStatement(sql);
  TDataPacket packet = Watched(sql, [&] { return Driver->Query(sql, params); });
  if (OnImpossibleDate)
    for (const TImpossibleDate& d : packet.ImpossibleDates) OnImpossibleDate(packet, d);
  return packet;
}

// Caches, per exact statement text, which column each "?" fills. The column info is resolved from
// the catalogue once. An Infos entry stays null where the column is unknown or has no length
// limit.
const std::vector<const TColumnInfo*>& TConnection::ParamColumns(const std::string& sql, std::string& table) {
  auto it = ParamMaps.find(sql);
  if (it == ParamMaps.end()) {
    // Importers use a few dozen statement texts; more start the map afresh.
    if (ParamMaps.size() >= 512) ParamMaps.clear();
    TParamMap map;
    // A statement the parser does not take gets no entries. Cut then sees a count mismatch and
    // leaves every value as it is.
    if (!ParamColumnNames(Tokens(sql), map.Table, map.Columns)) map.Columns.clear();
    it = ParamMaps.emplace(sql, std::move(map)).first;
  }
  TParamMap& map = it->second;
  if (!map.Resolved) {
    map.Resolved = true;
    map.Infos.assign(map.Columns.size(), nullptr);
    bool any = false;
    // A statement with no "?" that is a whole column value needs no catalogue read.
    for (const auto& c : map.Columns) any = any || !c.empty();
    if (any) {
      try {
        const TTableInfo& info = TableInfo(map.Table);
        for (size_t i = 0; i < map.Columns.size(); ++i) {
          const TColumnInfo* c = map.Columns[i].empty() ? nullptr : info.Column(map.Columns[i]);
          if (c && (c->MaxChars > 0 || c->MaxBytes > 0)) map.Infos[i] = c;
        }
      } catch (const EServerWaitError&) {
        // Only a wait error allows a retry on a later call. Any other catalogue failure leaves
        // this text's entries null until the map is cleared.
        map.Resolved = false;
        throw;
      } catch (const EDatabaseError&) {
        // A table the catalogue cannot tell of: its values go as they are.
      }
    }
  }
  table = map.Table;
  return map.Infos;
}

// Steps run in this order: hook, then commit or begin, cut, execute, report cuts, count, periodic
// commit. Cuts are reported only after the driver call returns, so a failed write reports none.
int64_t TConnection::Execute(const std::string& sql, const std::vector<TValue>& params) {
  RequireOpen();
  if (BeforeStatement) BeforeStatement(sql);
  const std::string word = FirstWordUpper(sql);
  const bool schemaChange = IsSchemaChange(word);
  if (schemaChange) {
    Commit();
    // Emptying a table leaves its columns as they are.
    if (word != "TRUNCATE") {
      Catalogue.clear();
      ++SchemaChanges;
      Driver->ForgetPrepared();
      ParamMaps.clear();
    }
  } else if (BatchOn && !InTransaction) {
    Driver->Begin();
    InTransaction = true;
    PendingWrites = 0;
  }
  // Texts longer than their column are cut to fit; the cuts are told once the row is written.
  std::vector<TValue> fitted;
  std::vector<TShortenedText> cuts;
  Cut(sql, word, params, fitted, cuts);
  // fitted is filled only when some value was cut. Otherwise the caller's parameters are bound as
  // they are.
  const std::vector<TValue>& bound = fitted.empty() ? params : fitted;
  const int64_t affected = Watched(sql, [&] { return Driver->Execute(sql, bound); });
  // cuts can be non-empty only when OnShortened is set, because Cut returns early without it.
  for (const TShortenedText& cut : cuts) OnShortened(cut);
  if (!schemaChange) CountWrite(sql, word, affected);
  // PendingWrites counts statements, not rows. With BatchSize 100, the hundredth statement in the
  // batch commits it.
  if (InTransaction && ++PendingWrites >= BatchSize) Commit();
  return affected;
}

void TConnection::Cut(const std::string& sql, const std::string& word, const std::vector<TValue>& params,
                      std::vector<TValue>& fitted, std::vector<TShortenedText>& cuts) {
  // Cutting is done only for a set listener and only for insert, replace or update with
  // parameters.
  if (!OnShortened || params.empty() || (word != "INSERT" && word != "REPLACE" && word != "UPDATE")) return;
  std::string table;
  const std::vector<const TColumnInfo*>& columns = ParamColumns(sql, table);
  Cut(columns, table, params, fitted, cuts);
}

void TConnection::Cut(const std::vector<const TColumnInfo*>& columns, const std::string& table,
                      const std::vector<TValue>& params, std::vector<TValue>& fitted,
                      std::vector<TShortenedText>& cuts) {
  if (columns.size() != params.size()) return;
  for (size_t i = 0; i < params.size(); ++i) {
    const std::string* text = params[i].TextPtr();
    if (!columns[i] || !text) continue;
    const TColumnInfo& c = *columns[i];
    // The common case, told without looking at the text: it has no more characters than bytes,
    // and a byte sent takes at most three in a utf8 column (when not sent as utf8 too).
    const bool widens = StartsWith(c.Charset, "utf8") && !StartsWith(Params.Charset, "utf8");
    if ((c.MaxChars <= 0 || text->size() <= static_cast<size_t>(c.MaxChars)) &&
        (c.MaxBytes <= 0 || text->size() * (widens ? 3 : 1) <= static_cast<size_t>(c.MaxBytes)))
      continue;
    size_t columnBytes = 0;
    const size_t keep = FittingLength(*text, c, Params.Charset, columnBytes);
    if (keep >= text->size()) continue;
    // Parameters are copied once, at the first cut. Later cuts change that same copy.
    if (fitted.empty()) fitted = params;
    fitted[i] = TValue(text->substr(0, keep));
    // Records the original byte size and the column bytes of the part that was kept.
    cuts.push_back({table, c.Name, text->size(), columnBytes});
  }
}

// A statement that affected no rows is never counted. For an update, the rows actually changed
// count as updated and the rest as unchanged: affected 5 with changed 3 gives Updated 3 and
// Unchanged 2. A negative LastChangedRows counts all affected rows as updated.
void TConnection::CountWrite(const std::string& sql, const std::string& word, int64_t affected) {
  if (!CountWrites || affected <= 0) return;
  TWriteCounts& table = CountsOf(WrittenTable(sql));
  if (word == "INSERT" || word == "REPLACE") {
    Counts.Inserted += affected;
    table.Inserted += affected;
  } else if (word == "UPDATE") {
    const int64_t changed = Driver->LastChangedRows();
    const int64_t updated = changed < 0 ? affected : std::min(changed, affected);
    Counts.Updated += updated;
    table.Updated += updated;
    Counts.Unchanged += affected - updated;
    table.Unchanged += affected - updated;
  } else if (word == "DELETE") {
    Counts.Deleted += affected;
    table.Deleted += affected;
  }
}

// A false result tells the caller to write the rows one at a time through Execute. That happens
// when the driver takes no arrays, there are no rows, the statement is not an insert or replace,
// or any row would be cut (so that Execute reports the cut). It also happens when the driver's own
// ExecuteMany declines.
bool TConnection::ExecuteMany(const std::string& sql, const std::vector<const std::vector<TValue>*>& rows) {
  RequireOpen();
  if (!TakesArrays() || rows.empty()) return false;
  const std::string word = FirstWordUpper(sql);
  if (word != "INSERT" && word != "REPLACE") return false;
  // A text that would be cut goes the way that tells its cut.
  if (OnShortened) {
    std::string table;
    const std::vector<const TColumnInfo*>& columns = ParamColumns(sql, table);
    std::vector<TValue> fitted;
    std::vector<TShortenedText> cuts;
    for (const std::vector<TValue>* row : rows) {
      Cut(columns, table, *row, fitted, cuts);
      if (!cuts.empty()) return false;
    }
  }
  if (BeforeStatement) BeforeStatement(sql);
  if (BatchOn && !InTransaction) {
    Driver->Begin();
    InTransaction = true;
    PendingWrites = 0;
  }
  int64_t affected = 0;
  // When the driver declines, nothing is counted and PendingWrites is unchanged.
  if (!Watched(sql, [&] { return Driver->ExecuteMany(sql, rows, affected); })) return false;
  CountWrite(sql, word, affected);
  if (InTransaction && ++PendingWrites >= BatchSize) Commit();
  return true;
}

// Splits "user@host" at the last "@" into "'user'@'host'". It returns "" when there is no row or
// the text has no "@".
std::string TConnection::CurrentGrantee() {
  const TDataPacket p = Query("select current_user()");
  const std::string current = p.Rows.empty() || p.Rows[0].empty() ? std::string() : p.Rows[0][0].AsText();
  const size_t at = current.rfind('@');
  if (at == std::string::npos) return {};
  return "'" + current.substr(0, at) + "'@'" + current.substr(at + 1) + "'";
}

int64_t TConnection::LastInsertId() {
  RequireOpen();
  return Driver->LastInsertId();
}

// Turning batching off commits the pending writes first. Turning it on opens no transaction until
// the next write.
void TConnection::SetBatching(bool on) {
  if (!on) Commit();
  BatchOn = on;
}

// The flags are cleared before the driver commits, so if the commit throws, the connection no
// longer counts itself in a transaction. When the driver is closed, only the flags are cleared.
void TConnection::Commit() {
  if (!InTransaction) return;
  InTransaction = false;
  PendingWrites = 0;
  if (Connected()) Driver->Commit();
}

void TConnection::Rollback() {
  if (!InTransaction) return;
  InTransaction = false;
  PendingWrites = 0;
  if (Connected()) Driver->Rollback();
}

// Caches by lower-cased name. The read goes through Watched with an empty text and the table name
// for the error message. A read that throws caches nothing, so the next call tries again.
const TTableInfo& TConnection::TableInfo(const std::string& table) {
  RequireOpen();
  std::string key = table;
  std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return std::tolower(c); });
  auto it = Catalogue.find(key);
  if (it == Catalogue.end())
    it = Catalogue
             .emplace(key, Watched(
                               "", [&] { return Driver->ReadTableInfo(table); }, table))
             .first;
  return it->second;
}

std::string TConnection::QuoteIdentifier(const std::string& name) const {
  RequireOpen();
  return Driver->QuoteIdentifier(name);
}

}  // namespace jz
