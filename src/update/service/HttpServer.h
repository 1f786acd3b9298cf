// A small HTTP/1.1 server for the reference update service: one thread per connection,
// one request per connection (answered with "Connection: close").
#pragma once

#include <functional>
#include <map>
#include <string>

namespace jz::service {

struct THttpRequest {
  std::string Method, Path;
  std::map<std::string, std::string> Headers;  // names in lower case
  std::string Body;
};

struct THttpResponse {
  int Status = 200;
  std::string ContentType = "application/json";
  std::string Body;
  std::string FilePath;  // when set, the file's bytes are sent instead of Body
};

using THttpHandler = std::function<THttpResponse(const THttpRequest&)>;

class THttpServer {
 public:
  // Binds address:port (port 0: any free port); raises std::runtime_error on failure.
  THttpServer(const std::string& address, int port);
  ~THttpServer();
  int Port() const { return BoundPort; }
  // Serves until the process ends.
  [[noreturn]] void Run(const THttpHandler& handler);

 private:
  int Listener = -1;
  int BoundPort = 0;
};

}  // namespace jz::service
