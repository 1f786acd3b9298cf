// Person-patient synchronisation: every target person with a valid citizen number gets
// their register data copied onto their patient row (found by the citizen number), the
// address filled from their house and village, and a citizen-card row in ptcardno.
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "console/ColumnUpdates.h"
#include "console/JHCISConvertU.h"
#include "console/RowBatch.h"
#include "gateway/RowHelpers.h"

namespace jz {

namespace {

struct THouseAddress {
  std::string AddressId;  // the village's province, district and sub-district code
  std::string VillageMoo;
  std::string Address;
  std::string Road;
};

bool IsBlank(const std::string& text) { return text.find_first_not_of(' ') == std::string::npos; }

// Two characters of the address code from a position; shorter codes give shorter parts.
std::string AddressPart(const std::string& code, size_t from) {
  return from < code.size() ? code.substr(from, 2) : std::string();
}

// The rows of a target table read once, to answer "select * from <table> where <column> = ?"
// without asking the target: a key no row holds gives no row, a key one row holds, spelt
// exactly so, gives that row. Keys compare loosely here (without case and trailing blanks), so
// that a row the server would find is never missed; a key several rows may hold, or one spelt
// otherwise, is asked of the target, and so is every key written since the rows were read.
// Keys of plain printable ASCII only: a table holding any other key is asked every time
// (a server's collation may take other characters as equal).
class TRowsByKey {
 public:
  enum class TAnswer { None, Row, Ask };

  TRowsByKey(std::optional<TDataPacket> packet, const std::string& column) {
    if (!packet) return;
    Packet = std::move(*packet);
    const int index = Packet.FieldIndex(column);
    Usable = index >= 0 && (Packet.Fields[index].Type == TFieldType::String ||
                            Packet.Fields[index].Type == TFieldType::Memo);
    for (size_t i = 0; Usable && i < Packet.Rows.size(); ++i) {
      const TValue& value = Packet.Rows[i][index];
      if (value.IsNull()) continue;
      std::string key;
      Usable = LooseKey(value.AsText(), key);
      if (Usable) ByKey[key].push_back(i);
    }
    Column = index;
  }

  const std::vector<TFieldDef>& Fields() const { return Packet.Fields; }

  TAnswer Find(const std::string& key, const TRow*& row) const {
    std::string loose;
    if (!Usable || !LooseKey(key, loose) || WrittenKeys.count(loose)) return TAnswer::Ask;
    auto it = ByKey.find(loose);
    if (it == ByKey.end()) return TAnswer::None;
    if (it->second.size() != 1) return TAnswer::Ask;
    row = &Packet.Rows[it->second.front()];
    return (*row)[Column].AsText() == key ? TAnswer::Row : TAnswer::Ask;
  }

  void Written(const std::string& key) {
    std::string loose;
    if (LooseKey(key, loose)) WrittenKeys.insert(loose);
  }

 private:
  static bool LooseKey(const std::string& text, std::string& key) {
    key = text.substr(0, text.find_last_not_of(' ') + 1);
    for (char& c : key) {
      const unsigned char u = static_cast<unsigned char>(c);
      if (u < 0x20 || u >= 0x7f) return false;
      c = static_cast<char>(std::tolower(u));
    }
    return true;
  }

  TDataPacket Packet;
  int Column = -1;
  bool Usable = false;
  std::unordered_map<std::string, std::vector<size_t>> ByKey;
  std::unordered_set<std::string> WrittenKeys;
};

}  // namespace

void TJHCISConvertForm::SyncPersonPatient() {
  ExecIgnoringErrors(JHCISQuery1, "alter table visit add person_hn varchar(9) null");
  QueryPacket("update serial set serial_no=0 where name=\"PCU-HN\"");
  Log("Sync.. person<-->patient");

  // Houses and villages are not written here: the address of every house is read once.
  // house_id and village_id are the keys of their tables, so a house has at most one address.
  std::unordered_map<int64_t, THouseAddress> addressOfHouse;
  {
    std::optional<TDataPacket> villages = QueryPacket(
        "select h.house_id, v.address_id, v.village_moo from village v, house h  where h.village_id = "
        "v.village_id");
    for (const auto& row : villages->Rows) {
      THouseAddress& a = addressOfHouse[row[0].AsInteger()];
      a.AddressId = row[1].AsText();
      a.VillageMoo = row[2].AsText();
    }
    std::optional<TDataPacket> houses = QueryPacket("select house_id, address, road from house ");
    for (const auto& row : houses->Rows) {
      THouseAddress& a = addressOfHouse[row[0].AsInteger()];
      a.Address = row[1].AsText();
      a.Road = row[2].AsText();
    }
  }

  // The patients and their citizen cards, read once; the rows this sync writes are asked again.
  // A table of more rows than a unit has persons (a hospital's patients) is asked row by row
  // instead: held whole it would take more memory than the whole run may.
  constexpr int64_t MostRowsHeld = 50000;
  auto readIfSmall = [&](const std::string& table,
                         const std::string& condition) -> std::optional<TDataPacket> {
    if (QueryValue("select count(*) from " + table + condition).AsInteger() > MostRowsHeld)
      return std::nullopt;
    return QueryPacket("select * from " + table + condition);
  };
  const std::string patientSelect = "select * from patient where cid=?";
  const std::string cardSelect = "select * from ptcardno where hn = ?  and cardtype=\"01\"";
  TRowsByKey patients(readIfSmall("patient", ""), "cid");
  TRowsByKey cards(readIfSmall("ptcardno", " where cardtype=\"01\""), "hn");
  // New patient and card rows are written many a statement; so are the changes of patients
  // found, kept back until a patient is looked up on the target or a few hundred are waiting.
  TRowBatch batch(*this);
  std::vector<TChange> changedPatients;
  std::vector<std::vector<TValue>> changedKeys;
  std::vector<TFieldDef> changedFields;
  auto writeChangedPatients = [&] {
    if (changedPatients.empty()) return;
    std::vector<TChange> changes = std::move(changedPatients);
    std::vector<std::vector<TValue>> keys = std::move(changedKeys);
    changedPatients.clear();
    changedKeys.clear();
    WriteBackUpdatesTogether(changedFields, changes, patientSelect, keys, batch);
  };
  auto rowsOf = [&](TRowsByKey& known, const std::string& select, const std::string& key) {
    const TRow* row = nullptr;
    switch (known.Find(key, row)) {
      case TRowsByKey::TAnswer::None: return TMemTable(TDataPacket{known.Fields(), {}, {}});
      case TRowsByKey::TAnswer::Row: return TMemTable(TDataPacket{known.Fields(), {*row}, {}});
      case TRowsByKey::TAnswer::Ask: break;
    }
    writeChangedPatients();  // the look-up sees them
    return TMemTable(*QueryPacket(select, {TValue(key)}));
  };

  TMemTable persons(*QueryPacket("select * from person"));
  View.SetBusyCursor(true);
  View.SetProgressPosition(0);
  View.SetProgressMax(persons.RecordCount());
  int position = 0;
  auto syncPersons = [&] {
    for (persons.First(); !persons.Eof(); persons.Next()) {
      if (batch.Full()) batch.Flush();
      View.SetProgressPosition(++position);
      const std::string cid = persons["cid"].AsString();
      if (!IsValidCitizenId(cid)) {
        View.ProcessPendingEvents();
        continue;
      }

      TMemTable patient = rowsOf(patients, patientSelect, cid);
      const bool found = !patient.IsEmpty();
      TValue ownGuid;
      if (found) {
        patient.First();
        patient.Edit();
        ownGuid = patient["hos_guid"].Value();
      } else {
        // A person whose patient row is missing gets one, as the person import would have
        // made it: the person's GUID and hospital number.
        patient.Append();
      }
      CopyMatchingFields(persons, patient);
      patient["birthday"] = persons["birthdate"].Value();
      if (found) {
        patient["hos_guid"] = ownGuid;
      } else {
        if (patient["hos_guid"].AsString().empty()) patient["hos_guid"] = TValue(NewGuidText());
        patient["hn"] = persons["patient_hn"].Value();
      }
      patient["cid"] = TValue(cid);

      THouseAddress address;
      if (!persons["house_id"].IsNull()) {
        auto it = addressOfHouse.find(persons["house_id"].AsInteger());
        if (it != addressOfHouse.end()) address = it->second;
      }
      patient["chwpart"] = TValue(AddressPart(address.AddressId, 0));
      patient["amppart"] = TValue(AddressPart(address.AddressId, 2));
      patient["tmbpart"] = TValue(AddressPart(address.AddressId, 4));
      patient["moopart"] = TValue(address.VillageMoo);
      patient["addrpart"] = TValue(address.Address);
      patient["road"] = TValue(address.Road);
      patient.Post();

      // The citizen-card row belongs to the hospital number: a patient without one gets none
      // (all of them would share a single card row).
      const std::string hn = patient["hn"].AsString();
      if (!IsBlank(hn)) {
        TMemTable card = rowsOf(cards, cardSelect, hn);
        if (!card.IsEmpty()) {
          card.First();
          card.Edit();
        } else {
          card.Append();
        }
        card["hn"] = TValue(hn);
        card["cardno"] = patient["cid"].Value();
        card["cardtype"] = TValue("01");
        card.Post();
        if (card.ChangeCount() > 0) ApplyPacketChanges(card, cardSelect, {TValue(hn)}, batch);
        cards.Written(hn);
      }

      const std::vector<TChange>& log = patient.ChangeLog();
      if (log.size() == 1 && log.front().Kind == TChangeKind::Update) {
        if (!changedPatients.empty() && changedFields != patient.Fields()) writeChangedPatients();
        if (changedPatients.empty()) changedFields = patient.Fields();
        changedPatients.push_back(log.front());
        changedKeys.push_back({TValue(cid)});
        if (changedPatients.size() >= 500) writeChangedPatients();
      } else if (!log.empty()) {
        ApplyPacketChanges(patient, patientSelect, {TValue(cid)}, batch);
      }
      patients.Written(cid);
      View.ProcessPendingEvents();
    }
  };
  // The changes of the persons before an error stay.
  RunThenWrite(syncPersons, writeChangedPatients);
  batch.Flush();
  View.SetBusyCursor(false);
}

}  // namespace jz
