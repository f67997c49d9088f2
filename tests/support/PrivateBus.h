// Private D-Bus buses for tests: a dbus-daemon of this test process only,
// listening on an abstract socket of its own, so that nothing a test does
// on "the session bus" or "the system bus" reaches the user's buses. And
// mock services on them (python3-dbusmock).
#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

#include <memory>

namespace vptest {

enum class BusKind { Session, System };

// Starts the private bus of that kind once per process and points
// DBUS_SESSION_BUS_ADDRESS / DBUS_SYSTEM_BUS_ADDRESS at it. Call it before
// anything in the process connects to that bus. Empty on success, else why
// the bus could not be started. The daemon ends with the process.
QString startPrivateBus(BusKind kind);

// The bus's address ("unix:abstract=..."), empty until it has started.
QString privateBusAddress(BusKind kind);

// A mock service: `python3 -m dbusmock <arguments>` on the private session
// bus (or the system bus with "--system"). Stopped with the object.
class DBusMock {
 public:
  // Starts the mock and waits until `busName` has an owner.
  DBusMock(const QString& busName, const QStringList& arguments, BusKind kind = BusKind::Session);
  ~DBusMock();
  DBusMock(const DBusMock&) = delete;
  DBusMock& operator=(const DBusMock&) = delete;

  // Empty when the mock runs, else why it does not.
  QString failure() const { return failure_; }
  // The mock's log of method calls, one call a line ("<time> <Method> <args>").
  QStringList calls() const;
  // Lines of calls() naming `method`.
  QStringList callsOf(const QString& method) const;
  // Stops the mock and waits until its name has no owner.
  void stop();

 private:
  std::unique_ptr<QProcess> process_;
  QString busName_;
  BusKind kind_;
  QString logPath_;
  QString failure_;
};

// Why dbusmock cannot be used here, or empty when it can.
QString dbusmockUnavailable();

}  // namespace vptest
