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
#include <unordered_map>
#include <unordered_set>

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

  const TDateTime today = TDateTime::Now();
  for (EPICDs.First(); !EPICDs.Eof(); EPICDs.Next()) {
    const TValue person = EPICDs["person_id"].Value();
    const TValue epiId = EPICDs["person_epi_id"].Value();
    const std::string select = "select * from person_epi where person_epi_id = ?";
    personepicds.Open(*QueryPacket(select, {epiId}));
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
      const TValue birth = QueryValue("select birthdate from person where person_id = ?", {person});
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
        std::vector<TValue> params = {person};
        params.insert(params.end(), due.Codes.begin(), due.Codes.end());
        const int64_t given =
            QueryValue(
                "select count(distinct d.epi_vaccine_id) as cc  from person_epi_vaccine w2,person_epi "
                "w1,person_epi_vaccine_list d ,epi_vaccine wv,vaccine_combination vc,epi_vaccine wv2  where "
                "w1.person_id = ?  and w1.person_epi_id = w2.person_epi_id and w2.person_epi_vaccine_id = "
                "d.person_epi_vaccine_id  and d.epi_vaccine_id = wv.epi_vaccine_id  and wv.vaccine_code = "
                "vc.vaccine_code and wv2.vaccine_code = vc.vaccine_combine_code  and wv2.check_code in (" +
                    due.Placeholders + ")",
                params)
                .AsInteger();
        percent = given * 100 / due.Count;
      }
      personepicds["vaccine_percent"] = TValue(percent);
    }

    // The vaccination date of each check code and the appointment date, for all check codes at
    // once; each check code takes the first row the target gives for it.
    const auto dates = FirstValueByCheckCode(QueryPacket(
        "select wv2.check_code, e2.vaccine_date from person_epi_vaccine e2,person_epi e1, "
        "person_epi_vaccine_list d "
        ",epi_vaccine wv,vaccine_combination vc,epi_vaccine wv2  where e1.person_id = ?  and "
        "e1.person_epi_id = "
        "e2.person_epi_id and  e2.person_epi_vaccine_id = d.person_epi_vaccine_id  and d.epi_vaccine_id =  "
        "wv.epi_vaccine_id and wv.vaccine_code = vc.vaccine_code and  wv2.vaccine_code = "
        "vc.vaccine_combine_code ",
        {person}));
    const auto appointments = FirstValueByCheckCode(QueryPacket(
        "select wv2.check_code, o.nextdate from person_epi_vaccine e2,person_epi e1, person_epi_vaccine_list "
        "d,oapp o "
        ",epi_vaccine wv,vaccine_combination vc,epi_vaccine wv2  where e1.person_id =  ?  and "
        "e1.person_epi_id = "
        "e2.person_epi_id and o.vn = e2.vn and  e2.person_epi_vaccine_id = d.person_epi_vaccine_id  and  "
        "d.epi_vaccine_id = wv.epi_vaccine_id and wv.vaccine_code =  vc.vaccine_code and wv2.vaccine_code = "
        "vc.vaccine_combine_code ",
        {person}));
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
