/*
 * Loads ovst rows whose o_refer_number reads as a whole number and keeps, for each number, the
 * visit with the smallest vn compared without case. Find then matches the first row the indexed
 * query would give, and Add keeps that rule for visits written later.
 */
#include "importers/shared/TargetVisits.h"

#include "console/JHCISConvertU.h"
#include "gateway/RowHelpers.h"

namespace jz {

TTargetVisits::TTargetVisits(TJHCISConvertForm& form) {
  if (auto p = form.QueryPacket(
          "select o_refer_number, vn, hn, vstdate from ovst where o_refer_number is not null"))
    for (const TRow& r : p->Rows) {
      int64_t number = 0;
      // A reference that is not a whole number cannot be looked up by number, so its row is
      // skipped.
      if (!TryTextToInteger(r[0].AsText(), number)) continue;
      Add(number, {r[1], r[2], r[3]});
    }
}

const TTargetVisit* TTargetVisits::Find(int64_t visitNo) const {
  auto it = ByNumber.find(visitNo);
  return it == ByNumber.end() ? nullptr : &it->second;
}

void TTargetVisits::Add(int64_t visitNo, const TTargetVisit& visit) {
  auto [it, added] = ByNumber.try_emplace(visitNo, visit);
  // Visit numbers are compared as the server's index orders them: as texts, without case.
  if (!added && Lower(visit.Vn.AsText()) < Lower(it->second.Vn.AsText())) it->second = visit;
}

}  // namespace jz
