/*
 * Gathers one column's new values by row key and writes each batch as a single CASE update through
 * the form's QueryPacket. Set keeps one pending entry per non-null key and writes once 500 are
 * pending. Write empties the batch before sending it. Around and RunThenWrite make sure a batch
 * kept back is still sent when the loop throws.
 */
#include "console/ColumnUpdates.h"

#include <utility>

#include "console/JHCISConvertU.h"
#include "gateway/Connection.h"

namespace jz {

TColumnUpdates::TColumnUpdates(TJHCISConvertForm& form, std::string table, std::string key,
                               std::string column)
    : Form(form), Table(std::move(table)), Key(std::move(key)), Column(std::move(column)) {}

// A prefix test: rfind from position 0 matches only at the start, so "mysql-4.1" passes while a
// protocol that has "mysql" later in it does not.
bool TColumnUpdates::Available(TJHCISConvertForm& form) {
  const std::string protocol = form.ZConnection1.Protocol();
  return protocol.rfind("mysql", 0) == 0 || protocol.rfind("mariadb", 0) == 0;
}

void TColumnUpdates::Set(const TValue& key, const TValue& value) {
  // Keys are whole numbers here (the table's own ids): one text a number.
  const std::string text = key.IsNull() ? std::string() : key.AsText();
  // A null key is never indexed, so each null key gets its own pending entry. A repeated non-null
  // key overwrites its earlier value in place and keeps its first position.
  auto known = Index.find(text);
  if (!key.IsNull() && known != Index.end()) {
    Pending[known->second].second = value;
    return;
  }
  if (!key.IsNull()) Index.emplace(text, Pending.size());
  Pending.emplace_back(key, value);
  if (Pending.size() >= MostRows) Write();
}

void TColumnUpdates::Write() {
  if (Pending.empty()) return;
  // Pending is taken and both containers are cleared before the statement runs, so a failing
  // statement leaves nothing pending and a later Write from Around does not send the same rows
  // again.
  std::vector<std::pair<TValue, TValue>> rows = std::move(Pending);
  Pending.clear();
  Index.clear();
  std::string cases, keys;
  std::vector<TValue> params;
  params.reserve(rows.size() * 3);
  // Parameters follow placeholder order: each row's key and value for its when-clause, then every
  // key again for the in-list. Two rows give four, then two, six in all.
  for (const auto& [key, value] : rows) {
    cases += " when ? then ?";
    params.push_back(key);
    params.push_back(value);
  }
  for (const auto& row : rows) {
    keys += keys.empty() ? "?" : ",?";
    params.push_back(row.first);
  }
  Form.QueryPacket("update " + Table + " set " + Column + " = case " + Key + cases + " else " + Column +
                       " end where " + Key + " in (" + keys + ")",
                   params);
}

void TColumnUpdates::Around(const std::function<void()>& loop) {
  RunThenWrite(loop, [this] { Write(); });
}

void RunThenWrite(const std::function<void()>& loop, const std::function<void()>& write) {
  try {
    loop();
  } catch (...) {
    try {
      write();
    } catch (const std::exception&) {
    }
    throw;
  }
  write();
}

}  // namespace jz
