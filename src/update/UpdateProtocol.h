// The wire form of the update service (docs/update-protocol.md): calls of the remote
// module "/CDS" as JSON over HTTP POST, result tables and change logs as JSON.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "gateway/DataPacket.h"
#include "gateway/DataSet.h"

namespace jz {

// A value: null, integer, float, text (each byte one code point U+0000..U+00FF) or
// {"datetime": "yyyy-mm-dd hh:nn:ss.zzz"}. An empty value travels as null.
nlohmann::json ValueToJson(const TValue& v);
TValue ValueFromJson(const nlohmann::json& j);  // raises EConvertError on a malformed value

nlohmann::json RowToJson(const TRow& row);
TRow RowFromJson(const nlohmann::json& j, size_t width);

std::string FieldTypeName(TFieldType t);
TFieldType FieldTypeFromName(const std::string& name);

// {"fields": [...], "rows": [[...]], "changes": [...]}; "changes" only when a log is given.
nlohmann::json PacketToJson(const TDataPacket& packet, const std::vector<TChange>* changes = nullptr);
TDataPacket PacketFromJson(const nlohmann::json& j);  // raises EDatabaseError "Invalid data packet"
std::vector<TChange> ChangesFromJson(const nlohmann::json& j, size_t width);

// Bytes <-> JSON text form (each byte one code point), so that TIS-620 bytes travel unchanged.
std::string BytesToJsonText(const std::string& bytes);
std::string JsonTextToBytes(const std::string& text);  // raises EConvertError above U+00FF

// The outcome of one remote call.
struct TRemoteResult {
  bool Ok = false;        // a result that is neither an exception nor empty
  nlohmann::json Result;  // the "result" member
  std::string Error;      // transport error or the exception's message
};

// Initialises libcurl once per process (safe to call from any thread).
void InitCurl();

// One call of a function of the remote module at baseUrl + "/CDS". Never raises.
TRemoteResult CallRemote(const std::string& baseUrl, const std::string& method, const nlohmann::json& params,
                         long timeoutSeconds = 60);

}  // namespace jz
