// Health behaviour (personbehavior): nine person_behavior_list rows per person, one per
// behaviour, each holding the value chosen from person_behavior_value_list.
#include <map>
#include <utility>

#include "console/JHCISConvertU.h"
#include "console/RowBatch.h"
#include "importers/shared/OtherUnits.h"

namespace jz {

namespace {

// The behaviour numbers and the source columns that hold their values.
constexpr const char* BehaviourColumns[9] = {"ciga",  "wisky",       "exercise",       "bigaccidentever",
                                             "tonic", "habitfoming", "drugbyyourseft", "sugar",
                                             "salt"};

}  // namespace

void TJHCISConvertForm::ImportBehaviours() {
  Log("Importing... Person behavior data");
  ClearOldData({"delete from person_behavior_list",
                "update serial set serial_no = 0 where name = \"person_behavior_list_id\""});
  // Only the chosen units' persons: another unit's person number names somebody else.
  RecordOtherUnitRows(*this, "personbehavior", "person_behavior_list", {"pcucodeperson", "pid"});
  JHCISQuery1.Open("select * from personbehavior where pcucodeperson in (" + UnitIn() + ") order by pid",
                   UnitParams());

  // The value lists do not change during the import: each look-up is asked once and its
  // answer (a row's value, empty for no row, null) kept as the server gave it.
  std::map<std::pair<int, int64_t>, TValue> valueOf;
  std::map<int, TValue> smallestOf;
  auto behaviourValue = [&](int behaviour, const std::string& text) -> int64_t {
    // A source value that is not a whole number names no value of the list.
    int64_t number = 0;
    if (TryTextToInteger(text, number)) {
      auto found = valueOf.find({behaviour, number});
      if (found == valueOf.end())
        found =
            valueOf
                .emplace(std::make_pair(behaviour, number),
                         QueryValue("select person_behavior_value_list_id from person_behavior_value_list "
                                    " where person_behavior_id=? and person_behavior_value_list_id=?",
                                    {TValue(behaviour), TValue(number)}))
                .first;
      return found->second.AsInteger();
    }
    auto smallest = smallestOf.find(behaviour);
    if (smallest == smallestOf.end())
      smallest = smallestOf
                     .emplace(behaviour, QueryValue("select min(person_behavior_value_list_id) from "
                                                    "person_behavior_value_list  where person_behavior_id=?",
                                                    {TValue(behaviour)}))
                     .first;
    // A behaviour without any value gives null here, which ends the import.
    return smallest->second.AsInteger();
  };

  // The rows the target holds already, by person and behaviour: only those are looked for (with
  // the rows this import adds, which are looked for too). New rows are written many a statement.
  TKnownRows rowsHeld(*this, "select person_id, person_behavior_id from person_behavior_list");
  TRowBatch batch(*this);
  batch.Feed(fcds, TRowBatch::Unguarded);
  static const std::string Find =
      "select * from person_behavior_list where person_id=? and person_behavior_id=?";

  ForEachRow(JHCISQuery1, TProgressForm::Cursor, TErrorForm::Unguarded, [&](int) {
    const TValue pid = JHCISQuery1["pid"].Value();
    int64_t person = 0;
    const bool numbered = !pid.IsNull() && TryTextToInteger(pid.AsText(), person);
    for (int behaviour = 1; behaviour <= 9; ++behaviour) {
      const std::vector<TValue> params{pid, TValue(behaviour)};
      // A person number that is no whole number is looked for as the server compares it.
      if (numbered) FindOrAppend(fcds, Find, params, rowsHeld);
      else
        FindOrAppend(fcds, Find, params);
      fcds["person_id"] = pid;
      fcds["person_behavior_id"] = TValue(behaviour);
      fcds["person_behavior_list_id"] = TValue(NextSerial("person_behavior_list_id"));
      fcds["last_update"] = TValue(TDateTime::Now());
      fcds["person_behavior_value_list_id"] =
          TValue(behaviourValue(behaviour, JHCISQuery1[BehaviourColumns[behaviour - 1]].AsString()));
      fcds.Post();
    }
  });
  fcds.Close();
  JHCISQuery1.Close();
}

}  // namespace jz
