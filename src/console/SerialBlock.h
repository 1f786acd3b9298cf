// Serial numbers of one counter (the target's serial table, get_serialnumber) handed out from
// blocks reserved a thousand at a time, giving the very numbers one call a row would give:
// the first number of a block is asked of get_serialnumber, the rest are reserved with one update
// of the counter, and the numbers not handed out are given back when the block ends (the counter
// is left at the last number handed out). Only for an importer that is the one user of the
// counter while it runs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "gateway/Value.h"

namespace jz {

class TJHCISConvertForm;

class TSerialBlock {
 public:
  TSerialBlock(TJHCISConvertForm& form, std::string name, int64_t blockSize = 1000);
  // Gives the numbers not handed out back (errors are ignored: the counter is then past them).
  ~TSerialBlock();
  TSerialBlock(const TSerialBlock&) = delete;
  TSerialBlock& operator=(const TSerialBlock&) = delete;

  int64_t Next();
  // Leaves the counter at the last number handed out.
  void Release();

 private:
  // Runs one of the block's own statements on the counter (uncounted as written rows).
  void Run(const std::string& sql, const std::vector<TValue>& params);

  TJHCISConvertForm& Form;
  const std::string Name;
  const int64_t BlockSize;
  int64_t NextNumber = 0, Last = -1;  // the numbers NextNumber .. Last are reserved
};

}  // namespace jz
