// The immunisation coverage summary: fills the summary columns of every person_epi row from the
// target alone: vaccine_percent (vaccines received against the check codes due at the person's
// age), one vaccine_<check code>_date column per check code, app_date and out_region.
//
// A given vaccine counts for the check code of every vaccine it covers (vaccine_combination, which
// maps each single vaccine to itself as well). A check code is due at an age of A months when a
// vaccine that is in use and not a combined one carries it and either has no age_min or an
// age_max of A at most.
//
// Queries a person: the person_epi row, the birth date, the count of vaccines received, and the
// vaccination and appointment dates of all check codes at once. The catalogue's due check codes
// are asked once per age, the check codes with a date column and the persons living outside the
// service area once per call; nothing that the summary writes changes them.
#include <cctype>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "console/HeldRows.h"
#include "console/JHCISConvertU.h"
#include "gateway/RowHelpers.h"

namespace jz {

namespace {

// Check codes compare as the target compares them: without regard to case or trailing blanks.
std::string CheckCodeKey(const std::string& code) {
  std::string key = code;
  while (!key.empty() && key.back() == ' ') key.pop_back();
  for (char& c : key) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return key;
}

// The first value a select gives for each check code (column 0 the check code, column 1 the value).
std::unordered_map<std::string, TValue> FirstValueByCheckCode(const std::optional<TDataPacket>& p) {
  std::unordered_map<std::string, TValue> first;
  if (p)
    for (const TRow& r : p->Rows)
      if (!r[0].IsNull()) first.try_emplace(CheckCodeKey(r[0].AsText()), r[1]);
  return first;
}

bool SameValue(const TValue& a, const TValue& b) {
  return a.IsNull() == b.IsNull() && a.AsText() == b.AsText();
}

// The rows of a select of all persons at once (column 0 the person), by person. Rows without a
// whole-number person are left out: "person_id = ?" never finds them.
using TRowsByPerson = std::unordered_map<int64_t, std::vector<TRow>>;
TRowsByPerson RowsByPerson(const TDataPacket& p) {
  TRowsByPerson byPerson;
  for (const TRow& r : p.Rows) {
    int64_t person = 0;
    if (!r[0].IsNull() && TryTextToInteger(r[0].AsText(), person)) byPerson[person].push_back(r);
  }
  return byPerson;
}

// The first value of each check code among a person's rows (column 1 the check code, column 2
// the value), as FirstValueByCheckCode gives it for the person's own select, when that does not
// depend on the order of the rows: false when a check code has rows of different values (the
// person's own select must tell which comes first).
bool FirstValuesInAnyOrder(const std::vector<TRow>& rows, std::unordered_map<std::string, TValue>& first) {
  for (const TRow& r : rows) {
    if (r[1].IsNull()) continue;
    auto [at, added] = first.try_emplace(CheckCodeKey(r[1].AsText()), r[2]);
    if (!added && !SameValue(at->second, r[2])) return false;
  }
  return true;
}

// The check codes due at an age and how many there are.
struct TDueCodes {
  std::string Placeholders;
  std::vector<TValue> Codes;
  int64_t Count = 0;
};

struct TCloseTables {
  std::vector<TMemTable*> Tables;
  ~TCloseTables() {
    for (TMemTable* t : Tables) t->Close();
  }
};

}  // namespace

void TJHCISConvertForm::cxButton2Click() {
  TCloseTables closing{{&EPICDs, &personepicds, &VaccineCDS}};

  EPICDs.Open(*QueryPacket(
      "select p.cid,p.age_y,p.age_m,a.*,concat(p.pname,p.fname,\" \",p.lname) as ptname  ,p.current_age ,  "
      "h.address,h.road,v.village_moo,v.village_name,t.full_name as full_address_name,p.patient_hn  from "
      "person_epi "
      "a  left outer join person p on p.person_id = a.person_id  left outer join house h on h.house_id = "
      "p.house_id  "
      "left outer join village v on v.village_id = p.village_id  left outer join thaiaddress t on "
      "t.addressid = "
      "v.address_id  order by a.person_epi_id "));
  // The check codes of the vaccines due by 83 months of age: each may have a date column.
  VaccineCDS.Open(
      *QueryPacket("select distinct check_code from epi_vaccine   where ((age_min >=0 and age_max<=83) "
                   "or age_min is null) and  (vaccine_in_use is null or vaccine_in_use=\"Y\" ) and "
                   "combine_vaccine<>\"Y\" "));
  std::vector<std::string> checkCodes;
  for (VaccineCDS.First(); !VaccineCDS.Eof(); VaccineCDS.Next())
    checkCodes.push_back(VaccineCDS["check_code"].AsString());

  // Persons whose house lies in a village numbered "0".
  std::unordered_set<int64_t> outside;
  if (auto p = QueryPacket(
          "select p.person_id from village v,house h,person p  where p.house_id = h.house_id  and "
          "h.village_id = v.village_id and v.village_moo = \"0\" "))
    for (const TRow& r : p->Rows)
      if (!r[0].IsNullOrEmpty()) outside.insert(r[0].AsInteger());

  std::map<int, TDueCodes> dueByAge;
  auto dueAt = [&](int age) -> const TDueCodes& {
    auto it = dueByAge.find(age);
    if (it != dueByAge.end()) return it->second;
    TDueCodes due;
    TValueList list = QueryValues(
        "select distinct check_code from epi_vaccine   where ((age_min >=0 and age_max<=?) or age_min is "
        "null) and "
        "(vaccine_in_use is null or vaccine_in_use=\"Y\" ) and combine_vaccine<>\"Y\" ",
        {TValue(age)});
    due.Placeholders = list.Placeholders;
    // A code that is null takes part as the empty text.
    for (const TValue& v : list.Values) due.Codes.push_back(v.IsNull() ? TValue("") : v);
    due.Count = QueryValue(
                    "select count(distinct check_code) as cc from epi_vaccine   where ((age_min >=0 and "
                    "age_max<=?) or age_min is null) and (vaccine_in_use is null or vaccine_in_use=\"Y\" ) "
                    "and combine_vaccine<>\"Y\"  ",
                    {TValue(age)})
                    .AsInteger();
    return dueByAge.emplace(age, std::move(due)).first->second;
  };

  // What the loop asks of each person, read once for all of them (the summary writes none of
  // it): the summary rows, the birth dates, and the vaccinations and appointments with their
  // check codes. A person whose answer these rows do not give exactly is asked on their own; so
  // is every person when one of the reads fails (the person's own look-up meets the error where
  // it did), or when the table read holds more rows than memory is given for.
  constexpr int64_t MostRowsRead = 200000;
  auto readOnce = [&](const std::string& sql, const char* table) -> std::optional<TDataPacket> {
    if (EPICDs.IsEmpty()) return std::nullopt;
    try {
      if (QueryValue(std::string("select count(*) from ") + table).AsInteger() > MostRowsRead)
        return std::nullopt;
      return QueryPacket(sql);
    } catch (const EServerWaitError&) {
      throw;
    } catch (const std::exception&) {
      return std::nullopt;
    }
  };
  std::optional<THeldRows> summaries;
  if (!EPICDs.IsEmpty()) summaries.emplace(*this, "person_epi", std::vector<std::string>{"person_epi_id"});
  std::optional<std::unordered_map<int64_t, std::vector<TValue>>> birthDates;
  if (auto p = readOnce("select person_id, birthdate from person", "person")) {
    birthDates.emplace();
    for (const TRow& r : p->Rows) {
      int64_t id = 0;
      if (!r[0].IsNull() && TryTextToInteger(r[0].AsText(), id)) (*birthDates)[id].push_back(r[1]);
    }
  }
  std::optional<TRowsByPerson> vaccinations, appointmentRows;
  if (auto p = readOnce(
          "select e1.person_id, wv2.check_code, e2.vaccine_date, d.epi_vaccine_id from person_epi_vaccine e2,"
          "person_epi e1, person_epi_vaccine_list d ,epi_vaccine wv,vaccine_combination vc,epi_vaccine wv2  "
          "where e1.person_epi_id = e2.person_epi_id and e2.person_epi_vaccine_id = d.person_epi_vaccine_id "
          "and d.epi_vaccine_id = wv.epi_vaccine_id and wv.vaccine_code = vc.vaccine_code and "
          "wv2.vaccine_code = vc.vaccine_combine_code ",
          "person_epi_vaccine_list"))
    vaccinations = RowsByPerson(*p);
  if (auto p = readOnce(
          "select e1.person_id, wv2.check_code, o.nextdate from person_epi_vaccine e2,person_epi e1, "
          "person_epi_vaccine_list d,oapp o ,epi_vaccine wv,vaccine_combination vc,epi_vaccine wv2  where "
          "e1.person_epi_id = e2.person_epi_id and o.vn = e2.vn and  e2.person_epi_vaccine_id = "
          "d.person_epi_vaccine_id  and  d.epi_vaccine_id = wv.epi_vaccine_id and wv.vaccine_code =  "
          "vc.vaccine_code and wv2.vaccine_code = vc.vaccine_combine_code ",
          "person_epi_vaccine_list"))
    appointmentRows = RowsByPerson(*p);
  static const std::vector<TRow> NoRows;
  auto rowsOf = [](const std::unordered_map<int64_t, std::vector<TRow>>& byPerson,
                   int64_t person) -> const std::vector<TRow>& {
    auto it = byPerson.find(person);
    return it == byPerson.end() ? NoRows : it->second;
  };

  const TDateTime today = TDateTime::Now();
  for (EPICDs.First(); !EPICDs.Eof(); EPICDs.Next()) {
    const TValue person = EPICDs["person_id"].Value();
    int64_t personNumber = 0;
    const bool numbered = !person.IsNull() && TryTextToInteger(person.AsText(), personNumber);
    const TValue epiId = EPICDs["person_epi_id"].Value();
    const std::string select = "select * from person_epi where person_epi_id = ?";
    TDataPacket held;
    switch (summaries ? summaries->Find({epiId}, held) : THeldRows::TAnswer::Ask) {
      case THeldRows::TAnswer::None:
        held.Fields = summaries->Rows().Fields;
        personepicds.Open(std::move(held));
        break;
      case THeldRows::TAnswer::Row: personepicds.Open(std::move(held)); break;
      case THeldRows::TAnswer::Ask: personepicds.Open(*QueryPacket(select, {epiId})); break;
    }
    if (personepicds.IsEmpty()) {
      personepicds.Close();
      continue;
    }
    personepicds.First();
    personepicds.Edit();

    // The age in whole months. A person without a readable birth date (none recorded, no person
    // row) gets no percentage: the one already stored stays.
    std::optional<int> age;
    Guarded([&] {
      TValue birth;
      const bool read = numbered && birthDates;
      auto known = read ? birthDates->find(personNumber) : decltype(birthDates->end()){};
      if (read && known == birthDates->end()) birth = TValue();  // no person row
      else if (read && known->second.size() == 1)
        birth = known->second.front();
      else
        birth = QueryValue("select birthdate from person where person_id = ?", {person});
      if (birth.IsNullOrEmpty()) return;
      const TDateTime birthDate = birth.AsDateTime();
      if (birthDate.IsDayZero()) return;
      const TDateSpan span = SpanBetweenDates(birthDate, today);
      age = static_cast<uint16_t>(span.Years * 12 + span.Months);
    });

    if (age) {
      const TDueCodes& due = dueAt(*age);
      int64_t percent = 0;
      if (due.Count > 0) {
        // Counted in memory when each vaccination's check code is a due code exactly or unlike
        // every due code even without case and trailing blanks (so any collation agrees).
        std::optional<int64_t> counted;
        if (numbered && vaccinations) {
          std::unordered_set<std::string> exact, loose;
          for (const TValue& code : due.Codes) {
            exact.insert(code.AsText());
            loose.insert(CheckCodeKey(code.AsText()));
          }
          std::unordered_set<int64_t> ids;
          bool clear = true;
          for (const TRow& r : rowsOf(*vaccinations, personNumber)) {
            if (r[1].IsNull()) continue;
            const bool isDue = exact.count(r[1].AsText()) > 0;
            if (isDue != (loose.count(CheckCodeKey(r[1].AsText())) > 0)) {
              clear = false;
              break;
            }
            if (!isDue || r[3].IsNull()) continue;
            int64_t id = 0;
            if (!TryTextToInteger(r[3].AsText(), id)) {
              clear = false;
              break;
            }
            ids.insert(id);
          }
          if (clear) counted = static_cast<int64_t>(ids.size());
        }
        std::vector<TValue> params = {person};
        params.insert(params.end(), due.Codes.begin(), due.Codes.end());
        const int64_t given =
            counted
                ? *counted
                : QueryValue(
                      "select count(distinct d.epi_vaccine_id) as cc  from person_epi_vaccine w2,person_epi "
                      "w1,person_epi_vaccine_list d ,epi_vaccine wv,vaccine_combination vc,epi_vaccine wv2  "
                      "where "
                      "w1.person_id = ?  and w1.person_epi_id = w2.person_epi_id and "
                      "w2.person_epi_vaccine_id = "
                      "d.person_epi_vaccine_id  and d.epi_vaccine_id = wv.epi_vaccine_id  and "
                      "wv.vaccine_code = "
                      "vc.vaccine_code and wv2.vaccine_code = vc.vaccine_combine_code  and wv2.check_code in "
                      "(" +
                          due.Placeholders + ")",
                      params)
                      .AsInteger();
        percent = given * 100 / due.Count;
      }
      personepicds["vaccine_percent"] = TValue(percent);
    }

    // The vaccination date of each check code and the appointment date, for all check codes at
    // once; each check code takes the first row the target gives for it.
    std::unordered_map<std::string, TValue> dates, appointments;
    if (!numbered || !vaccinations || !FirstValuesInAnyOrder(rowsOf(*vaccinations, personNumber), dates)) {
      dates = FirstValueByCheckCode(QueryPacket(
          "select wv2.check_code, e2.vaccine_date from person_epi_vaccine e2,person_epi e1, "
          "person_epi_vaccine_list d "
          ",epi_vaccine wv,vaccine_combination vc,epi_vaccine wv2  where e1.person_id = ?  and "
          "e1.person_epi_id = "
          "e2.person_epi_id and  e2.person_epi_vaccine_id = d.person_epi_vaccine_id  and d.epi_vaccine_id =  "
          "wv.epi_vaccine_id and wv.vaccine_code = vc.vaccine_code and  wv2.vaccine_code = "
          "vc.vaccine_combine_code ",
          {person}));
    }
    if (!numbered || !appointmentRows ||
        !FirstValuesInAnyOrder(rowsOf(*appointmentRows, personNumber), appointments)) {
      appointments = FirstValueByCheckCode(QueryPacket(
          "select wv2.check_code, o.nextdate from person_epi_vaccine e2,person_epi e1, "
          "person_epi_vaccine_list "
          "d,oapp o "
          ",epi_vaccine wv,vaccine_combination vc,epi_vaccine wv2  where e1.person_id =  ?  and "
          "e1.person_epi_id = "
          "e2.person_epi_id and o.vn = e2.vn and  e2.person_epi_vaccine_id = d.person_epi_vaccine_id  and  "
          "d.epi_vaccine_id = wv.epi_vaccine_id and wv.vaccine_code =  vc.vaccine_code and wv2.vaccine_code "
          "= "
          "vc.vaccine_combine_code ",
          {person}));
    }
    // A check code without a column, without a vaccination or with an empty date changes nothing;
    // the appointment date is that of the last check code, in catalogue order, that has one.
    for (const std::string& code : checkCodes) {
      const std::string key = CheckCodeKey(code);
      const std::string column = "vaccine_" + code + "_date";
      auto date = dates.find(key);
      if (date != dates.end() && !date->second.IsNullOrEmpty() && personepicds.HasField(column))
        Guarded([&] { personepicds[column] = TValue(date->second.AsDateTime()); });
      auto app = appointments.find(key);
      if (app != appointments.end() && !app->second.IsNullOrEmpty())
        Guarded([&] { personepicds["app_date"] = TValue(app->second.AsDateTime()); });
    }

    personepicds["out_region"] =
        TValue(YesNo(!person.IsNullOrEmpty() && outside.count(person.AsInteger()) > 0));
    personepicds.Post();
    if (personepicds.ChangeCount() > 0) ApplyPacketChanges(personepicds, select, {epiId});
    personepicds.Close();
  }
}

}  // namespace jz
