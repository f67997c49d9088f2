/*
 * Shows a print dialog through beginSheet and finds printers by exact, case-sensitive comparison
 * with the entries of a printer list. The three single-key lookups each build a one-entry map for
 * printerForOptions, which does the search. Lookup and iteration both take their list from
 * printerList, which asks the replaceable source when one is set and Qt otherwise. That source is
 * the only shared state here, and a mutex guards it.
 */
#include "vntksl/VNTKSL_Printing.h"

#include "vntksl/Logger.h"
#include "vntksl/VNTKSL_OpenSave.h"

#include <QPrintDialog>

#include <mutex>

namespace vntksl {

namespace {

std::mutex& sourceMutex() {
  static std::mutex m;
  return m;
}

// Hands out a reference, so sourceMutex must be held for as long as the result is used.
PrinterListSource& source() {
  static PrinterListSource s;
  return s;
}

std::optional<QList<QPrinterInfo>> printerList() {
  PrinterListSource s;
  {
    // Only the copy is made under the lock. The source is called after its release, so a slow one
    // does not hold up other threads and one that calls setPrinterListSource does not deadlock.
    std::lock_guard lock(sourceMutex());
    s = source();
  }
  if (s) return s();
  return QPrinterInfo::availablePrinters();
}

}  // namespace

void beginSheetWithPrintInfo(QPrinter* printer, QWidget* window, std::function<void(int)> reply) {
  // The call returns while the dialog is still open, so the printer, which is not owned here, must
  // live until the reply.
  beginSheet(new QPrintDialog(printer, window), window, [reply = std::move(reply)](int result) {
    if (reply) reply(result);
  });
}

void setPrinterListSource(PrinterListSource s) {
  std::lock_guard lock(sourceMutex());
  source() = std::move(s);
}

std::optional<QPrinterInfo> printerForOptions(const QVariantMap& options) {
  const QString queue = options.value(kPrinterQueueKey).toString();
  const QString name = options.value(kPrinterNameKey).toString();
  const QString type = options.value(kPrinterTypeKey).toString();
  if (queue.isEmpty() && name.isEmpty() && type.isEmpty()) return std::nullopt;
  const std::optional<QList<QPrinterInfo>> printers = printerList();
  if (!printers) {
    Logger::setError(QStringLiteral("vntksl::printerForOptions: no printer list"));
    return std::nullopt;
  }
  // Array order is priority: the whole list is searched for one field before the next is tried. A
  // later printer that matches the queue therefore wins over an earlier one that matches only the
  // name.
  const std::pair<QString, std::function<QString(const QPrinterInfo&)>> searches[] = {
      {queue, [](const QPrinterInfo& p) { return p.printerName(); }},
      {name, [](const QPrinterInfo& p) { return p.description(); }},
      {type, [](const QPrinterInfo& p) { return p.makeAndModel(); }},
  };
  for (const auto& [wanted, field] : searches) {
    // An option not given is empty text, which would otherwise match a printer whose field is
    // empty.
    if (wanted.isEmpty()) continue;
    for (const QPrinterInfo& p : *printers)
      if (field(p) == wanted) return p;
  }
  return std::nullopt;
}

std::optional<QPrinterInfo> printerForPrinterID(const QString& queue) {
  return printerForOptions({{kPrinterQueueKey, queue}});
}

std::optional<QPrinterInfo> printerForPrinterName(const QString& name) {
  return printerForOptions({{kPrinterNameKey, name}});
}

std::optional<QPrinterInfo> printerForPrinterType(const QString& makeAndModel) {
  return printerForOptions({{kPrinterTypeKey, makeAndModel}});
}

void iteratePMPrinters(const std::function<bool(const QPrinterInfo&, const QString&, const QString&, const QString&)>& visit) {
  const std::optional<QList<QPrinterInfo>> printers = printerList();
  if (!printers) return;
  for (const QPrinterInfo& p : *printers)
    if (!visit(p, p.printerName(), p.description(), p.makeAndModel())) return;
}

}  // namespace vntksl
