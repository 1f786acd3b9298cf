// What the migration needs of a front end: the connection settings typed in, the
// option boxes, and the places where it shows progress, status, log and messages.
// The window, the command line and the tests each implement it.
#pragma once

#include <set>
#include <string>
#include <vector>

namespace jz {

struct ConnectionSettings {
  std::string Host = "127.0.0.1";
  std::string Database;
  std::string User = "sa";
  std::string Password;
  std::string Protocol = "mysql-4.1";
  int Port = 0;         // 0: the driver's default port
  std::string Charset;  // "": tis620 for the source and target connections
};

// Default settings of the two connection groups. The password default comes from
// the program settings (connection.default_password), never from the code.
ConnectionSettings DefaultSourceSettings();
ConnectionSettings DefaultTargetSettings();
std::string DefaultPassword();

// How long a connection waits on a server, from the program settings' [connection] table:
// lock_wait_timeout (seconds a statement waits for another session's lock, default 60) and
// read_write_timeout (seconds the client waits for the server to take or answer a request,
// default 600). *Set tells whether the value came from the settings.
struct TServerLimits {
  int LockWaitSeconds = 60;
  int ReadWriteSeconds = 600;
  bool LockWaitSet = false;
  bool ReadWriteSet = false;
};
TServerLimits ServerLimits();

// Reads "host" or "host:port" as typed into a host box.
void SplitHostPort(const std::string& typed, std::string& host, int& port);

// What a line of the run log is: a heading of the run or of an importer, a warning (a row
// that failed, something left out), a line of the summary table, or a detail.
enum class TLogKind { Detail, Heading, Warning, Summary };

class ConsoleView {
 public:
  virtual ~ConsoleView() = default;
  virtual void AppendLogLine(const std::string& text) = 0;
  // A log line with its kind; a front end that shows every line alike keeps this one.
  virtual void AppendLogLineOfKind(TLogKind kind, const std::string& text) {
    (void)kind;
    AppendLogLine(text);
  }
  virtual void SetStatusText(const std::string& text) = 0;
  virtual void SetProgressMax(int max) = 0;
  virtual int ProgressMax() const = 0;
  virtual void SetProgressPosition(int position) = 0;
  virtual int ProgressPosition() const = 0;
  virtual void ShowInfoMessage(const std::string& text) = 0;
  virtual void ProcessPendingEvents() = 0;
  virtual void SetBusyCursor(bool on) = 0;
  virtual bool IsOptionChecked(const std::string& boxName) const = 0;
  virtual void SetUnitChoices(const std::vector<std::string>& entries) = 0;
  // Selects the first entry of the chooser; false when the chooser is empty.
  virtual bool SelectFirstUnit() = 0;
  virtual std::string ChosenUnitText() const = 0;
  virtual ConnectionSettings SourceSettings() const = 0;
  virtual ConnectionSettings TargetSettings() const = 0;
  // The status line while a statement waits for the server ("waiting for the server (12 s)").
  // Called on another thread than the run's: a window queues it to its own thread.
  virtual void SetWaitStatus(const std::string& text) {}
};

// A front end without a window (the command line, the tests): the settings, option boxes
// and unit chooser are plain members; what it shows is left to the subclass.
class THeadlessView : public ConsoleView {
 public:
  THeadlessView();
  ConnectionSettings Source, Target;
  std::set<std::string> Checked;  // starts with the boxes ticked by default
  std::string Unit;
  std::vector<std::string> Units;

  void ProcessPendingEvents() override {}
  void SetBusyCursor(bool) override {}
  bool IsOptionChecked(const std::string& boxName) const override { return Checked.count(boxName) > 0; }
  void SetUnitChoices(const std::vector<std::string>& entries) override { Units = entries; }
  bool SelectFirstUnit() override;
  std::string ChosenUnitText() const override { return Unit; }
  ConnectionSettings SourceSettings() const override { return Source; }
  ConnectionSettings TargetSettings() const override { return Target; }
};

// The option boxes of the window: name, caption, default state, enabled.
struct TOptionBox {
  const char* Name;
  const char* Caption;
  bool DefaultChecked;
  bool Enabled;
};
const std::vector<TOptionBox>& OptionBoxes();

}  // namespace jz
