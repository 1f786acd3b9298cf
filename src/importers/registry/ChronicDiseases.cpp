// The chronic-disease register (personchronic) of the chosen unit. Every record is filed
// under a target clinic: the chronic clinics' import_map_code lists (three-character
// ICD-10 categories separated by ",") decide which. The clinic table may first be
// replaced by the saved clinic table "clinic.cds" kept beside the program.
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <utility>
#include <vector>

#include "console/JHCISConvertU.h"
#include "console/RowBatch.h"
#include "gateway/Settings.h"
#include "gateway/Thai.h"
#include "importers/shared/OtherUnits.h"

namespace jz {

namespace {

// The clinic code when the first three characters of an entry of the list equal those of
// the source code, else "". Entries are taken at most limit times; once the list is used
// up the entries are empty, so an empty source code matches when the limit allows it.
std::string MatchClinicMap(const std::string& separator, std::string list, size_t limit,
                           const std::string& clinic, const std::string& code) {
  if (list.size() < separator.size() ||
      list.compare(list.size() - separator.size(), separator.size(), separator))
    list += separator;
  const std::string wanted = code.substr(0, 3);
  for (size_t i = 0; i < limit; ++i) {
    const size_t at = list.find(separator);
    std::string entry;
    if (at == std::string::npos) {
      list.clear();
    } else {
      entry = list.substr(0, at);
      list.erase(0, at + separator.size());
    }
    if (entry.substr(0, 3) == wanted) return clinic;
  }
  return {};
}

// ---- the saved clinic table -----------------------------------------------------------------
// The data-access library saves an in-memory table either in its binary packet form or in
// its XML form:
//   <DATAPACKET Version="2.0"><METADATA><FIELDS><FIELD attrname="clinic" fieldtype="string"
//   WIDTH="3"/>...</FIELDS>...</METADATA><ROWDATA><ROW clinic="001" name="..."/>...</ROWDATA></DATAPACKET>
// The XML form is read here; a row without an attribute holds null there. A binary file is
// reported as unreadable.

struct TXmlTag {
  std::string Name;
  std::vector<std::pair<std::string, std::string>> Attributes;  // raw (entities not decoded)
};

// Reads the next element start tag at or after pos; false when there is none.
bool NextTag(const std::string& text, size_t& pos, TXmlTag& tag) {
  for (;;) {
    pos = text.find('<', pos);
    if (pos == std::string::npos) return false;
    if (text.compare(pos, 4, "<!--") == 0) {
      const size_t end = text.find("-->", pos);
      if (end == std::string::npos) throw std::runtime_error("unterminated comment");
      pos = end + 3;
      continue;
    }
    if (pos + 1 < text.size() && (text[pos + 1] == '?' || text[pos + 1] == '/' || text[pos + 1] == '!')) {
      pos = text.find('>', pos);
      if (pos == std::string::npos) throw std::runtime_error("unterminated tag");
      continue;
    }
    break;
  }
  size_t i = pos + 1;
  auto isName = [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == ':' || c == '.' || c == '-';
  };
  auto skipBlanks = [&] {
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  };
  tag = TXmlTag();
  while (i < text.size() && isName(text[i])) tag.Name += text[i++];
  for (;;) {
    skipBlanks();
    if (i >= text.size()) throw std::runtime_error("unterminated tag <" + tag.Name);
    if (text[i] == '>' || text[i] == '/') break;
    std::string name;
    while (i < text.size() && isName(text[i])) name += text[i++];
    skipBlanks();
    if (name.empty() || i >= text.size() || text[i] != '=')
      throw std::runtime_error("malformed tag <" + tag.Name);
    ++i;
    skipBlanks();
    if (i >= text.size() || (text[i] != '"' && text[i] != '\''))
      throw std::runtime_error("malformed tag <" + tag.Name);
    const char quote = text[i++];
    const size_t end = text.find(quote, i);
    if (end == std::string::npos) throw std::runtime_error("unterminated attribute " + name);
    tag.Attributes.emplace_back(name, text.substr(i, end - i));
    i = end + 1;
  }
  pos = i;
  return true;
}

std::string Utf8Of(unsigned long code) {
  std::string s;
  if (code < 0x80) {
    s += static_cast<char>(code);
  } else if (code < 0x800) {
    s += static_cast<char>(0xC0 | (code >> 6));
    s += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    s += static_cast<char>(0xE0 | (code >> 12));
    s += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (code & 0x3F));
  }
  return s;
}

// An attribute value as database bytes. A file declared as UTF-8 holds Thai as UTF-8 and is
// turned into TIS-620; otherwise the bytes are the code page's and pass through unchanged.
std::string AttributeText(const std::string& raw, bool utf8) {
  std::string out;
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] != '&') {
      out += raw[i];
      continue;
    }
    const size_t end = raw.find(';', i);
    if (end == std::string::npos) throw std::runtime_error("malformed entity in \"" + raw + "\"");
    const std::string entity = raw.substr(i + 1, end - i - 1);
    if (entity == "amp") out += '&';
    else if (entity == "lt")
      out += '<';
    else if (entity == "gt")
      out += '>';
    else if (entity == "quot")
      out += '"';
    else if (entity == "apos")
      out += '\'';
    else if (entity.size() > 1 && entity[0] == '#') {
      const bool hex = entity[1] == 'x' || entity[1] == 'X';
      const unsigned long code = std::stoul(entity.substr(hex ? 2 : 1), nullptr, hex ? 16 : 10);
      if (code < 0x80 || (!utf8 && code < 0x100)) out += static_cast<char>(code);
      else
        out += utf8 ? Utf8Of(code) : Utf8ToTis620(Utf8Of(code));
    } else {
      throw std::runtime_error("unknown entity &" + entity + ";");
    }
    i = end;
  }
  return utf8 ? Utf8ToTis620(out) : out;
}

// "20230315" or "20230315T13:45:01000" as the gateway's date text.
std::string PacketDateText(const std::string& text) {
  if (text.size() < 8) throw std::runtime_error("bad date \"" + text + "\"");
  std::string s = text.substr(0, 4) + "-" + text.substr(4, 2) + "-" + text.substr(6, 2);
  if (text.size() >= 17 && text[8] == 'T') s += " " + text.substr(9, 8);
  TDateTime check;
  if (!TDateTime::TryParse(s, check)) throw std::runtime_error("bad date \"" + text + "\"");
  return s;
}

// Reads the saved table; raises with the reason when the file is not one it can read.
TDataPacket ReadSavedTable(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open the file");
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t start = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
  while (start < text.size() && std::isspace(static_cast<unsigned char>(text[start]))) ++start;
  if (start >= text.size() || text[start] != '<')
    throw std::runtime_error("not in the XML form (binary packet)");
  const size_t declEnd = text.find("?>");
  std::string decl = text.compare(start, 5, "<?xml") == 0 && declEnd != std::string::npos
                         ? text.substr(start, declEnd - start)
                         : std::string();
  for (char& c : decl) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const bool utf8 = decl.find("utf-8") != std::string::npos;

  TDataPacket packet;
  std::vector<std::string> types;
  bool sawPacket = false, sawRowData = false;
  size_t pos = start;
  TXmlTag tag;
  while (NextTag(text, pos, tag)) {
    if (tag.Name == "DATAPACKET") {
      sawPacket = true;
    } else if (tag.Name == "FIELD") {
      TFieldDef field;
      std::string type;
      for (const auto& [name, value] : tag.Attributes) {
        if (name == "attrname") field.Name = AttributeText(value, utf8);
        else if (name == "fieldtype")
          type = value;
      }
      if (field.Name.empty()) throw std::runtime_error("a field without a name");
      field.Type = TFieldType::String;
      packet.Fields.push_back(field);
      types.push_back(type);
    } else if (tag.Name == "ROWDATA") {
      sawRowData = true;
    } else if (tag.Name == "ROW") {
      if (!sawRowData) continue;
      TRow row(packet.Fields.size(), TValue::Null());
      bool current = true;
      for (const auto& [name, value] : tag.Attributes) {
        if (name == "RowState") {
          // Original (1) and deleted (2) versions in a saved change log are not current rows.
          int64_t state = 0;
          if (TryTextToInteger(value, state) && (state & 3) != 0) current = false;
          continue;
        }
        const int i = packet.FieldIndex(name);
        if (i < 0) continue;
        const std::string v = AttributeText(value, utf8);
        row[i] = TValue(types[i] == "date" || types[i] == "dateTime" || types[i] == "SQLdateTime"
                            ? PacketDateText(v)
                            : v);
      }
      if (current) packet.Rows.push_back(std::move(row));
    }
  }
  if (!sawPacket || packet.Fields.empty() || !sawRowData) throw std::runtime_error("not a saved table");
  return packet;
}

}  // namespace

// Replaces the target clinic table by the saved clinic table beside the program. No file:
// nothing happens. A file that cannot be read, or that holds no clinic rows, leaves the
// clinic table as it is, with one log line.
static void ImportClinicFile(TJHCISConvertForm& form) {
  std::string path = ProgramSetting("import", "clinic_file");
  if (path.empty()) {
    const std::string folder = ProgramFolder();
    path = folder.empty() ? std::string("clinic.cds") : folder + "/clinic.cds";
  }
  std::error_code missing;
  if (!std::filesystem::is_regular_file(path, missing)) return;

  TDataPacket saved;
  try {
    saved = ReadSavedTable(path);
    if (saved.FieldIndex("clinic") < 0) throw std::runtime_error("it has no column clinic");
    if (saved.Rows.empty()) throw std::runtime_error("it holds no clinics");
  } catch (const std::exception& e) {
    form.Log("clinic.cds was not loaded (" + std::string(e.what()) + "): the clinic table is kept as it is");
    return;
  }
  TMemTable file(std::move(saved));

  form.QueryPacket("delete from clinic");
  TQuery target("clinicquery");
  target.SetConnection(&form.ZConnection1);
  const std::string select = "select * from clinic limit 0";
  target.Open(select);
  int64_t dropped = 0;
  for (file.First(); !file.Eof(); file.Next()) {
    form.View.ProcessPendingEvents();
    target.Append();
    CopyMatchingFields(file, target);
    try {
      target.Post();
    } catch (const std::exception&) {
      target.Cancel();
      target.Open(select);
      ++dropped;
      continue;
    }
    // Appended rows are not kept piling up in memory.
    if (target.RecordCount() > 500) {
      target.Open(select);
      form.View.ProcessPendingEvents();
    }
  }
  target.Close();
  if (dropped > 0) form.RecordFailure("clinic.cds: the clinic table refused a row", dropped);
}

void TJHCISConvertForm::ImportChronicDiseases() {
  RecordOtherUnitRows(*this, "personchronic", "person_chronic", {"pcucodeperson", "pid", "chroniccode"});
  JHCISQuery1.Open("select * from personchronic   where pcucodeperson in (" + UnitIn() + ")   ",
                   UnitParams());
  View.SetProgressMax(JHCISQuery1.RecordCount());
  Log("Importing... person_chronic data");
  ClearOldData(
      {"delete from person_chronic", "update serial set serial_no = 0 where name = \"person_chronic_id\""});
  RunIgnoringErrors("ALTER TABLE clinic ADD import_map_code  text");
  RunIgnoringErrors("update clinic set import_map_code=icd10 where import_map_code is null");
  ImportClinicFile(*this);

  // The chronic clinics do not change while the records are filed: read once, in the
  // order the target returns them.
  std::vector<std::pair<std::string, std::string>> clinics;  // clinic, import_map_code
  fcds3.Open("select * from clinic where chronic='Y'");
  for (fcds3.First(); !fcds3.Eof(); fcds3.Next())
    clinics.emplace_back(fcds3["clinic"].AsString(), fcds3["import_map_code"].AsString());
  fcds3.Close();

  // The persons and clinics held after the clearing, read once when the first record needs them: a
  // person without a record of the clinic has none of any day, so no look-up is needed. New records
  // are written many a statement.
  std::optional<TKnownRows> held;
  TRowBatch batch(*this);
  batch.Feed(fcds, TRowBatch::Unguarded);
  ForEachRow(JHCISQuery1, TProgressForm::Cursor, TErrorForm::Unguarded, [&](int) {
    TDataSet& src = JHCISQuery1;
    const std::string code = src["chroniccode"].AsString();
    std::string choice = code;
    for (const auto& [clinic, list] : clinics) {
      if (!list.empty()) choice = MatchClinicMap(",", list, list.size(), clinic, code);
      if (!choice.empty()) break;
    }
    if (choice.empty()) {
      choice = code;
      if (code == "E14") choice = "001";
      else if (code == "I10")
        choice = "002";
    }
    if (choice.empty()) return;

    const int64_t pid = src["pid"].AsInteger();
    const TDateTime firstDiagnosis = src["datedxfirst"].AsDateTime();
    const std::string select = "select * from person_chronic where person_id = ? and clinic = ?  and regdate=? ";
    const std::vector<TValue> key{TValue(pid), TValue(choice), TValue(firstDiagnosis.SqlDate())};
    const std::vector<TValue> personClinic{TValue(pid), TValue(choice)};
    if (!held) held.emplace(*this, "select person_id, clinic from person_chronic");
    const bool added = held->MayHold(personClinic) ? FindOrAppend(fcds, select, key)
                                                  : FindOrAppendKnownAbsent(fcds, select, key);
    if (added) {
      held->Add(personClinic);
      fcds["person_chronic_id"] = TValue(NextSerial("person_chronic_id"));
    }
    fcds["person_id"] = TValue(pid);
    fcds["clinic"] = TValue(choice);
    fcds["icd10"] = TValue(code);
    // The Buddhist-era year of the first diagnosis.
    Guarded([&] { fcds["begin_year"] = TValue(static_cast<int64_t>(firstDiagnosis.Decode().Year + 543)); });
    Guarded([&] { fcds["last_update"] = TValue(src["dateupdate"].AsDateTime()); });
    const bool discharged = !src["datedischart"].AsString().empty();
    fcds["discharge"] = TValue(discharged ? "Y" : "N");
    if (discharged) {
      Guarded([&] { fcds["discharge_date"] = TValue(src["datedischart"].AsDateTime()); });
      Guarded([&] { fcds["chronic_discharge_status_id"] = TValue(src["typedischart"].AsInteger()); });
    }
    Guarded([&] { fcds["regdate"] = TValue(firstDiagnosis); });
    fcds.Post();
  });
  fcds.Close();
  JHCISQuery1.Close();
}

}  // namespace jz
