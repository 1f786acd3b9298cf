// Drug and supply items: the source catalogue cdrug becomes the target's medicine list
// (drugitems, codes 1xxxxxx) and its list of other items (nondrugitems, codes 3xxxxxx); every
// item gets a new code and keeps the source code in oldcode, where the visit import finds it.
// Afterwards the combined search table s_drugitems is brought into line with both lists.
//
// NextFreeCode is the code allocator of the target's text codes (items, clinics).
#include <algorithm>
#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "console/JHCISConvertU.h"
#include "gateway/RowHelpers.h"

namespace jz {

namespace {

bool AllDigits(const std::string& s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](unsigned char c) { return c >= '0' && c <= '9'; });
}

std::string TrimBlanks(const std::string& s) {
  const size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return {};
  const size_t e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

bool StartsWith(const std::string& s, const std::string& head) {
  return s.compare(0, head.size(), head) == 0;
}

// The codes of one table column, read once when an import starts numbering into that table and
// kept up to date with every code the import posts. While every code in the column is a run of
// ASCII digits, the server's answers to NextFreeCode's count, maximum and "is it taken" queries
// follow from the codes alone: two digit strings are equal, and ordered, in every collation
// exactly as they are byte by byte. As soon as the column holds anything else (or a posted code
// may not have been stored as it is), the book stands aside and NextFreeCode asks the server.
// The book assumes that nobody else writes the table while the import runs.
class TCodeBook {
 public:
  // rows: the whole table as just read (a select of all its rows).
  TCodeBook(const TJHCISConvertForm& form, std::string table, std::string column, const TDataPacket& rows)
      : Form(&form), Table(std::move(table)), Column(std::move(column)) {
    const int c = rows.FieldIndex(Column);
    Plain = c >= 0 && (rows.Fields[c].Type == TFieldType::String || rows.Fields[c].Type == TFieldType::Memo);
    for (const auto& row : rows.Rows) {
      ++Rows;
      if (!Plain || row[c].IsNullOrEmpty()) continue;  // a null code never matches and is never the maximum
      const std::string* code = row[c].TextPtr();
      if (!code || !AllDigits(*code)) {
        Plain = false;
        continue;
      }
      Add(*code);
    }
    Active().push_back(this);
  }
  ~TCodeBook() { std::erase(Active(), this); }
  TCodeBook(const TCodeBook&) = delete;
  TCodeBook& operator=(const TCodeBook&) = delete;

  // The book of form's table and column when it can answer for codes of that prefix.
  static TCodeBook* For(const TJHCISConvertForm* form, const std::string& table, const std::string& column,
                        const std::string& prefix) {
    if (!prefix.empty() && !AllDigits(prefix)) return nullptr;
    for (TCodeBook* b : Active())
      if (b->Form == form && b->Plain && b->Table == table && b->Column == column) return b;
    return nullptr;
  }

  // A code the import has just stored in a new row.
  void Posted(const std::string& code, int width) {
    ++Rows;
    // A code longer than the width may have been cut by the column: from now on ask the server.
    if (!AllDigits(code) || static_cast<int>(code.size()) > width) Plain = false;
    if (Plain) Add(code);
  }

  int64_t RowCount() const { return Rows; }
  bool Taken(const std::string& code) const { return All.count(code) > 0; }

  // max(column) over all codes (no prefix), or over the codes of that length beginning with the
  // prefix; "" when none qualifies.
  std::string Max(int width, const std::string& prefix) const {
    if (prefix.empty()) return All.empty() ? std::string() : *All.rbegin();
    auto bucket = ByLength.find(width);
    if (bucket == ByLength.end()) return {};
    // Digit strings beginning with the prefix all sort below prefix + DEL.
    std::string bound = prefix;
    bound.push_back('\x7f');
    auto it = bucket->second.lower_bound(bound);
    if (it == bucket->second.begin()) return {};
    --it;
    return StartsWith(*it, prefix) ? *it : std::string();
  }

 private:
  static std::vector<TCodeBook*>& Active() {
    static std::vector<TCodeBook*> books;
    return books;
  }
  void Add(const std::string& code) {
    All.insert(code);
    ByLength[static_cast<int>(code.size())].insert(code);
  }

  const TJHCISConvertForm* Form;
  const std::string Table, Column;
  bool Plain = false;
  int64_t Rows = 0;
  std::set<std::string> All;
  std::map<int, std::set<std::string>> ByLength;
};

// An in-memory table whose rows can be reached by position, for an index kept beside it.
class TIndexedTable : public TMemTable {
 public:
  using TMemTable::TMemTable;
  void GoTo(int row) { Cursor = row; }
  std::unordered_map<std::string, int> IndexOn(const std::string& column) {
    const int c = Packet.FieldIndex(column);
    if (c < 0) throw EDatabaseError("Field '" + column + "' not found");
    std::unordered_map<std::string, int> index;
    for (int i = 0; i < RecordCount(); ++i) index.emplace(Packet.Rows[i][c].AsText(), i);
    return index;
  }
  std::unordered_set<std::string> ValuesOf(const std::string& column) {
    const int c = Packet.FieldIndex(column);
    if (c < 0) throw EDatabaseError("Field '" + column + "' not found");
    std::unordered_set<std::string> values;
    for (const auto& row : Packet.Rows) values.insert(row[c].AsText());
    return values;
  }
};

// Edits the row of S whose icode is code, or appends one; keeps the index in step.
void FindOrAppendItem(TIndexedTable& s, std::unordered_map<std::string, int>& index,
                      const std::string& code) {
  auto it = index.find(code);
  if (it != index.end()) {
    s.GoTo(it->second);
    s.Edit();
  } else {
    s.Append();
  }
}

void PostItem(TIndexedTable& s, std::unordered_map<std::string, int>& index, const std::string& code) {
  const bool appended = s.GetState() == TDataSetState::Insert;
  s.Post();
  if (appended) index.emplace(code, s.RecordCount() - 1);
}

// Walks S and deletes the rows of one side whose code the list no longer holds: the medicine side
// (codes beginning with "1") or the other side (every other code).
void DeleteOrphans(TIndexedTable& s, const std::unordered_set<std::string>& codes, bool medicines) {
  s.First();
  while (!s.Eof()) {
    const std::string code = s["icode"].AsString();
    if (StartsWith(code, "1") == medicines && codes.count(code) == 0)
      s.Delete();  // the cursor now stands on the row that followed
    else
      s.Next();
  }
}

}  // namespace

std::string TJHCISConvertForm::NextFreeCode(const std::string& table, const std::string& column, int width,
                                            const std::string& defaultCode, const std::string& prefix) {
  TCodeBook* book = TCodeBook::For(this, table, column, prefix);
  auto taken = [&](const std::string& code) {
    if (book) return book->Taken(code);
    return QueryValue("select count(" + column + ") as cc from " + table + " where " + column + "=? ",
                      {TValue(code)})
               .AsInteger() > 0;
  };

  std::string result = defaultCode;
  const int64_t rows =
      book ? book->RowCount() : QueryValue("select count(*) as cc from " + table).AsInteger();
  if (rows == 0) return result;

  std::string newcode;
  if (book) {
    newcode = book->Max(width, prefix);
  } else {
    std::string sql = "select max(" + column + ") as newcode\n from " + table + "  ";
    std::vector<TValue> params;
    if (!prefix.empty()) {
      sql += "\n where  length(" + column + ") = " + std::to_string(width) + " and " + column + " like ?";
      params.push_back(TValue(prefix + "%"));
    }
    const TValue v = QueryValue(sql, params);
    newcode = v.AsText();
  }
  // A maximum that is not a whole number raises here.
  result = newcode.empty() ? defaultCode : std::to_string(TValue(newcode).AsInteger() + 1);
  const std::string trimmed = TrimBlanks(result);
  if (width != 0 && static_cast<int>(trimmed.size()) < width) result = PadLeftZeros(trimmed, width);

  // Short codes that ran past their width take the first free code from the bottom.
  if (width >= 2 && width <= 5 && result.size() == static_cast<size_t>(width) + 1 && result[0] == '1' &&
      result.find_first_not_of('0', 1) == std::string::npos) {
    int64_t last = 1;
    for (int i = 0; i < width; ++i) last *= 10;
    for (int64_t i = 1; i < last; ++i) {
      const std::string candidate = PadLeftZeros(std::to_string(i), width);
      if (!taken(candidate)) {
        result = candidate;
        break;
      }
    }
  }
  // Long codes are never given twice.
  if (width > 5)
    while (taken(result)) result = PadLeftZeros(std::to_string(TValue(result).AsInteger() + 1), width);
  return result;
}

void TJHCISConvertForm::ImportDrugItems() {
  Log("Importing... Drug data ...");
  if (IsOptionChecked("ClearOldDataCheck")) {
    // A hospital's item lists are its own: they are never cleared.
    Guarded([&] {
      if (IsHospitalUnit()) return;
      QueryPacket("delete from drugitems");
      QueryPacket("delete from nondrugitems");
    });
  }

  struct TItemList {
    const char* Select;
    const char* Table;
    const char* DefaultCode;
    const char* Prefix;
    bool Medicines;
  };
  static const TItemList lists[] = {
      {"select * from  cdrug where drugtype in ('01')", "drugitems", "1000000", "1", true},
      {"select * from  cdrug where drugtype not in ('01')", "nondrugitems", "3000000", "3", false},
  };
  for (const TItemList& list : lists) {
    JHCISQuery1.Open(list.Select);
    fcds.Close();
    fcds.Open(std::string("select * from ") + list.Table + " ");
    TCodeBook book(*this, list.Table, "icode", fcds.Data());
    ForEachRow(JHCISQuery1, TProgressForm::Counted, TErrorForm::Unguarded, [&](int) {
      auto text = [&](const char* column) { return TValue(JHCISQuery1[column].AsString()); };
      fcds.Append();
      const std::string code = NextFreeCode(list.Table, "icode", 7, list.DefaultCode, list.Prefix);
      fcds["icode"] = TValue(code);
      fcds["oldcode"] = text("drugcode");
      fcds["name"] = text("drugname");
      // Costs and prices go to numeric columns: an empty text there is stored as null.
      if (list.Medicines) {
        fcds["strength"] = TValue(".");
        fcds["units"] = text("unitusage");
        fcds["istatus"] = TValue("Y");
        fcds["did"] = text("drugcode24");
        fcds["unitcost"] = text("cost");
        fcds["unitprice"] = text("sell");
      } else {
        fcds["unit"] = text("unitusage");
        fcds["istatus"] = TValue("Y");
        fcds["unitcost"] = text("cost");
        fcds["price"] = text("sell");
      }
      fcds.Post();
      book.Posted(code, 7);
    });
    fcds.Close();
    JHCISQuery1.Close();
  }

  Log("Importing... Update Drug data ...");
  RebuildItemSearchTable();
}

void TJHCISConvertForm::RebuildItemSearchTable() {
  QueryPacket("update drugitems set strength=\"-\" where strength is null");
  QueryPacket("update drugitems set strength=\"-\" where strength = \"\"");
  QueryPacket("update nondrugitems set unit = \"\" where unit is null");
  QueryPacket("update nondrugitems set price = 0 where price is null");

  TIndexedTable s(*QueryPacket("select * from s_drugitems"));
  auto index = s.IndexOn("icode");
  auto text = [](TDataSet& from, const char* column) { return TValue(from[column].AsString()); };

  // Medicines.
  TIndexedTable d(*QueryPacket("select * from drugitems"));
  for (d.First(); !d.Eof(); d.Next()) {
    const std::string code = d["icode"].AsString();
    FindOrAppendItem(s, index, code);
    for (const char* column : {"icode", "name", "strength", "units", "dosageform", "drugnote", "use_right",
                               "must_paid", "istatus"})
      s[column] = text(d, column);
    s["access_level"] = TValue(d["access_level"].AsInteger());
    s["paidst"] = text(d, "paidst");
    s["displaycolor"] = TValue(d["displaycolor"].AsInteger());
    s["price_lock"] = text(d, "price_lock");
    s["ename"] = text(d, "ename");
    s["cost"] = TValue(d["unitcost"].AsFloat());
    if (s["ename"].AsString().empty())
      s["ename"] =
          TValue(d["name"].AsString() + " " + d["strength"].AsString() + " " + d["units"].AsString());
    if (TrimBlanks(s["istatus"].AsString()).empty()) s["istatus"] = TValue("Y");
    s["income"] = text(d, "income");
    PostItem(s, index, code);
  }
  DeleteOrphans(s, d.ValuesOf("icode"), true);

  // Other items.
  index = s.IndexOn("icode");
  TIndexedTable n(*QueryPacket("select * from nondrugitems"));
  for (n.First(); !n.Eof(); n.Next()) {
    const std::string code = n["icode"].AsString();
    FindOrAppendItem(s, index, code);
    s["icode"] = text(n, "icode");
    s["name"] = text(n, "name");
    for (const char* column : {"strength", "units", "dosageform"}) s[column] = TValue("");
    s["drugnote"] = text(n, "note");
    for (const char* column : {"use_right", "must_paid", "istatus"}) s[column] = text(n, column);
    s["access_level"] = TValue(0);
    s["paidst"] = text(n, "paidst");
    s["displaycolor"] = TValue(n["displaycolor"].AsInteger());
    s["price_lock"] = text(n, "price_lock");
    s["ename"] = text(n, "ename");
    s["cost"] = TValue(n["unitcost"].AsFloat());
    if (TrimBlanks(s["istatus"].AsString()).empty()) s["istatus"] = TValue("Y");
    if (StartsWith(s["name"].AsString(), "Income ")) s["istatus"] = TValue("N");
    s["income"] = text(n, "income");
    PostItem(s, index, code);
  }
  DeleteOrphans(s, n.ValuesOf("icode"), false);

  if (s.ChangeCount() > 0) ApplyPacketChanges(s, "select * from s_drugitems");
}

}  // namespace jz
