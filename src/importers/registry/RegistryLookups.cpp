#include "importers/registry/RegistryLookups.h"

namespace jz {

const TValue& TTargetVillages::IdOf(const std::string& villageCode) {
  auto found = ByCode.find(villageCode);
  if (found == ByCode.end())
    found = ByCode
                .emplace(villageCode, Form.QueryValue("select village_id from village where village_code = ?",
                                                      {TValue(villageCode)}))
                .first;
  return found->second;
}

void NumberRowsByPosition(TJHCISConvertForm& form, TQuery& query, const std::string& column) {
  for (query.First(); !query.Eof(); query.Next()) {
    query.Edit();
    query[column] = TValue(query.RecNo());
    query.Post();
  }
  query.Close();
  form.CommitAll();
}

}  // namespace jz
