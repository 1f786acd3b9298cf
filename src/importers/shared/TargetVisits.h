// The target visits (ovst) by the source visit number they carry in o_refer_number, read once:
// for a number, what "select vn, hn, vstdate from ovst where o_refer_number = ?" gives first (the
// visit with the smallest vn, the order of the table's index on o_refer_number). For importers
// that do not write ovst while they look visits up, or that Add every visit they write.
#pragma once

#include <cstdint>
#include <unordered_map>

#include "gateway/Value.h"

namespace jz {

class TJHCISConvertForm;

struct TTargetVisit {
  TValue Vn, Hn, VstDate;
};

class TTargetVisits {
 public:
  explicit TTargetVisits(TJHCISConvertForm& form);
  // Null when no target visit carries the number.
  const TTargetVisit* Find(int64_t visitNo) const;
  // A visit written since: found for its number when it comes before the one known (smaller vn).
  void Add(int64_t visitNo, const TTargetVisit& visit);

 private:
  std::unordered_map<int64_t, TTargetVisit> ByNumber;
};

}  // namespace jz
