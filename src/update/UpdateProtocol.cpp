/*
 * Converts database values, rows, data packets and change logs to and from JSON, and posts method
 * calls to the update service over HTTP. Text is carried as if each byte were a Latin-1 character
 * encoded in UTF-8, so any byte string fits into a JSON string and decodes back byte for byte.
 * Date values travel as a one-key object {"datetime": "yyyy-mm-dd hh:mm:ss.zzz"}. Field types
 * travel by name, using their position in FieldTypeNames. CallRemote wraps the call as {"method",
 * "params"}, posts it to baseUrl + "/CDS", and turns the reply's "exception" or "result" into a
 * TRemoteResult.
 */
#include "update/UpdateProtocol.h"

#include <curl/curl.h>

#include <cstdio>
#include <mutex>

namespace jz {

namespace {

// The position in this table is the TFieldType number. FieldTypeName and FieldTypeFromName both
// depend on this order.
const char* const FieldTypeNames[] = {"Unknown", "SmallInt", "Integer", "LargeInt", "AutoInc",
                                      "Float",   "Decimal",  "String",  "Memo",     "Blob",
                                      "Date",    "Time",     "DateTime"};

std::string DateTimeText(const TDateTime& d) {
  const TDateParts p = d.Decode();
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03d", p.Year, p.Month, p.Day, p.Hour,
                p.Minute, p.Second, p.Millisecond);
  return buf;
}

// libcurl's write callback appends each chunk to the response string. Returning the full
// size*count tells curl that everything was taken; any other value would abort the transfer.
size_t AppendBody(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

}  // namespace

// Bytes below 0x80 pass through unchanged. A higher byte becomes two UTF-8 bytes. For example,
// 0xE0 gives 0xC0|(0xE0>>6) = 0xC3 and then 0x80|(0xE0&0x3F) = 0xA0.
std::string BytesToJsonText(const std::string& bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (unsigned char c : bytes) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// Only the lead bytes 0xC2 and 0xC3 are accepted, which are exactly what BytesToJsonText writes.
// Any other non-ASCII text raises, as does a lead byte at the very end. For example, C3 A0 gives
// ((0xC3&3)<<6)|(0xA0&0x3F) = 0xE0.
std::string JsonTextToBytes(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if ((c == 0xC2 || c == 0xC3) && i + 1 < text.size()) {
      const unsigned char d = static_cast<unsigned char>(text[++i]);
      if ((d & 0xC0) != 0x80) throw EConvertError("Invalid text in update data");
      out += static_cast<char>(((c & 0x03) << 6) | (d & 0x3F));
    } else {
      throw EConvertError("Invalid text in update data");
    }
  }
  return out;
}

// Checks integer, float, text and date in turn. A value that is none of these becomes JSON null,
// and ValueFromJson reads that back as TValue::Null().
nlohmann::json ValueToJson(const TValue& v) {
  if (const int64_t* i = v.IntPtr()) return *i;
  if (const double* f = v.FloatPtr()) return *f;
  if (const std::string* s = v.TextPtr()) return BytesToJsonText(*s);
  if (const TDateTime* d = v.DatePtr()) return nlohmann::json{{"datetime", DateTimeText(*d)}};
  return nullptr;
}

TValue ValueFromJson(const nlohmann::json& j) {
  if (j.is_null()) return TValue::Null();
  if (j.is_number_integer()) return TValue(j.get<int64_t>());
  if (j.is_number_float()) return TValue(j.get<double>());
  if (j.is_string()) return TValue(JsonTextToBytes(j.get<std::string>()));
  // Only an object with exactly one key, "datetime", holding a string counts as a date. Any other
  // object or array raises.
  if (j.is_object() && j.size() == 1 && j.contains("datetime") && j["datetime"].is_string()) {
    TDateTime d;
    if (!TDateTime::TryParse(j["datetime"].get<std::string>(), d))
      throw EConvertError("Invalid date in update data");
    return TValue(d);
  }
  throw EConvertError("Invalid value in update data");
}

nlohmann::json RowToJson(const TRow& row) {
  nlohmann::json a = nlohmann::json::array();
  for (const auto& v : row) a.push_back(ValueToJson(v));
  return a;
}

TRow RowFromJson(const nlohmann::json& j, size_t width) {
  // Every row must be an array with exactly one entry per field of the packet.
  if (!j.is_array() || j.size() != width) throw EDatabaseError("Invalid data packet");
  TRow row;
  row.reserve(width);
  for (const auto& v : j) row.push_back(ValueFromJson(v));
  return row;
}

// A type number outside the table is named "Unknown". In the other direction, an unlisted name
// raises.
std::string FieldTypeName(TFieldType t) {
  const size_t i = static_cast<size_t>(t);
  return i < std::size(FieldTypeNames) ? FieldTypeNames[i] : "Unknown";
}

TFieldType FieldTypeFromName(const std::string& name) {
  for (size_t i = 0; i < std::size(FieldTypeNames); ++i)
    if (name == FieldTypeNames[i]) return static_cast<TFieldType>(i);
  throw EDatabaseError("Invalid data packet");
}

// When changes is null, no "changes" key is written. An insert carries only "new", a delete only
// "old", and an update both.
nlohmann::json PacketToJson(const TDataPacket& packet, const std::vector<TChange>* changes) {
  nlohmann::json fields = nlohmann::json::array();
  for (const auto& f : packet.Fields)
    fields.push_back({{"name", BytesToJsonText(f.Name)},
                      {"orgname", BytesToJsonText(f.OrgName)},
                      {"table", BytesToJsonText(f.Table)},
                      {"type", FieldTypeName(f.Type)},
                      {"size", f.Size},
                      {"blob", f.IsLargeObject}});
  nlohmann::json rows = nlohmann::json::array();
  for (const auto& r : packet.Rows) rows.push_back(RowToJson(r));
  nlohmann::json j{{"fields", fields}, {"rows", rows}};
  if (changes) {
    nlohmann::json log = nlohmann::json::array();
    for (const auto& c : *changes) {
      nlohmann::json e;
      e["kind"] = c.Kind == TChangeKind::Insert   ? "insert"
                  : c.Kind == TChangeKind::Update ? "update"
                                                  : "delete";
      if (c.Kind != TChangeKind::Insert) e["old"] = RowToJson(c.OldRow);
      if (c.Kind != TChangeKind::Delete) e["new"] = RowToJson(c.NewRow);
      log.push_back(e);
    }
    j["changes"] = log;
  }
  return j;
}

TDataPacket PacketFromJson(const nlohmann::json& j) {
  try {
    if (!j.is_object() || !j.contains("fields") || !j.contains("rows"))
      throw EDatabaseError("Invalid data packet");
    TDataPacket p;
    for (const auto& f : j.at("fields")) {
      TFieldDef d;
      d.Name = JsonTextToBytes(f.at("name").get<std::string>());
      // Only name and type are required. orgname, table, size and blob fall back to empty, 0 and
      // false.
      d.OrgName = JsonTextToBytes(f.value("orgname", std::string()));
      d.Table = JsonTextToBytes(f.value("table", std::string()));
      d.Type = FieldTypeFromName(f.at("type").get<std::string>());
      d.Size = f.value("size", 0);
      d.IsLargeObject = f.value("blob", false);
      p.Fields.push_back(std::move(d));
    }
    // A packet needs at least one field, because row width is checked against the field count.
    if (p.Fields.empty()) throw EDatabaseError("Invalid data packet");
    for (const auto& r : j.at("rows")) p.Rows.push_back(RowFromJson(r, p.Fields.size()));
    return p;
  } catch (const EDatabaseError&) {
    throw;
  } catch (const std::exception&) {
    throw EDatabaseError("Invalid data packet");
  }
}

std::vector<TChange> ChangesFromJson(const nlohmann::json& j, size_t width) {
  std::vector<TChange> log;
  try {
    if (!j.is_array()) throw EDatabaseError("Invalid data packet");
    for (const auto& e : j) {
      const std::string kind = e.at("kind").get<std::string>();
      // The kind starts as Insert and is set from "kind" below. An unknown kind raises.
      TChange c{TChangeKind::Insert, {}, {}};
      if (kind == "insert") c.Kind = TChangeKind::Insert;
      else if (kind == "update")
        c.Kind = TChangeKind::Update;
      else if (kind == "delete")
        c.Kind = TChangeKind::Delete;
      else
        throw EDatabaseError("Invalid data packet");
      if (c.Kind != TChangeKind::Insert) c.OldRow = RowFromJson(e.at("old"), width);
      if (c.Kind != TChangeKind::Delete) c.NewRow = RowFromJson(e.at("new"), width);
      log.push_back(std::move(c));
    }
  } catch (const EDatabaseError&) {
    throw;
  } catch (const std::exception&) {
    throw EDatabaseError("Invalid data packet");
  }
  return log;
}

void InitCurl() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Does not raise for transport or reply problems. On failure it returns Ok false with Error set,
// and only a usable reply sets Ok and Result.
TRemoteResult CallRemote(const std::string& baseUrl, const std::string& method, const nlohmann::json& params,
                         long timeoutSeconds) {
  InitCurl();
  TRemoteResult out;
  CURL* curl = curl_easy_init();
  if (!curl) {
    out.Error = "Cannot create the service client";
    return out;
  }
  std::string body;
  try {
    body = nlohmann::json{{"method", method}, {"params", params}}.dump();
  } catch (const std::exception& e) {
    curl_easy_cleanup(curl);
    out.Error = e.what();
    return out;
  }
  std::string response;
  const std::string url = baseUrl + "/CDS";
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  // An empty encoding list lets curl offer and decode every encoding it was built with.
  curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");  // gzip and deflate accepted
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, AppendBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &response);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 15L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, timeoutSeconds);
  // Stops curl from using signals for its timeouts, which matters when calls run on threads other
  // than the main one.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  const CURLcode rc = curl_easy_perform(curl);
  long status = 0;
  // The status is read before cleanup so it can appear in the invalid-response message. An HTTP
  // error status alone does not fail the call; the body is still parsed.
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  if (rc != CURLE_OK) {
    out.Error = curl_easy_strerror(rc);
    return out;
  }
  try {
    const nlohmann::json j = nlohmann::json::parse(response);
    // An "exception" key wins over any "result". Its message is used when it is a string, and
    // otherwise a fixed text is used.
    if (j.contains("exception")) {
      const auto& e = j["exception"];
      out.Error = e.is_object() && e.contains("message") && e["message"].is_string()
                      ? JsonTextToBytes(e["message"].get<std::string>())
                      : "Remote exception";
      return out;
    }
    // A missing or null result is reported as an error rather than returned as an empty success.
    if (!j.contains("result") || j["result"].is_null() || (j["result"].is_string() && j["result"].empty())) {
      out.Error = "Empty result";
      return out;
    }
    out.Result = j["result"];
    out.Ok = true;
  } catch (const std::exception&) {
    out.Error = "Invalid service response (HTTP " + std::to_string(status) + ")";
  }
  return out;
}

}  // namespace jz
