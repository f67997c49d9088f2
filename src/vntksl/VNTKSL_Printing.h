// The print panel with a reply, and printers looked up by queue, name or
// make-and-model in the printing system's list (CUPS through Qt).
#pragma once

#include <QPrinter>
#include <QPrinterInfo>
#include <QString>
#include <QVariantMap>
#include <QWidget>

#include <functional>
#include <optional>

namespace vntksl {

// Printer option keys (text values).
inline const QString kPrinterQueueKey = QStringLiteral("kovo_printerQueue");  // the queue's identifier
inline const QString kPrinterNameKey = QStringLiteral("kovo_printerName");    // its description
inline const QString kPrinterTypeKey = QStringLiteral("kovo_printerType");    // its make and model

// Shows the print panel for `printer` as a sheet of `window` (window-modal;
// application-modal without a window) and hands its result to `reply`:
// 1 printed, 0 cancelled.
void beginSheetWithPrintInfo(QPrinter* printer, QWidget* window, std::function<void(int result)> reply);

// Where the printer list comes from; nothing when it cannot be had. Tests
// replace it; an empty source restores the printing system's list.
using PrinterListSource = std::function<std::optional<QList<QPrinterInfo>>()>;
void setPrinterListSource(PrinterListSource source);

// The first printer whose queue, else name, else make-and-model equals the
// option of that key (each only when given). Nothing when no option is
// given (the list is then not read), none matches or there is no list.
std::optional<QPrinterInfo> printerForOptions(const QVariantMap& options);
std::optional<QPrinterInfo> printerForPrinterID(const QString& queue);
std::optional<QPrinterInfo> printerForPrinterName(const QString& name);
std::optional<QPrinterInfo> printerForPrinterType(const QString& makeAndModel);

// Calls `visit` for each printer in list order with its queue, name and
// make-and-model, until it answers false.
void iteratePMPrinters(
    const std::function<bool(const QPrinterInfo& printer, const QString& queue, const QString& name,
                             const QString& makeAndModel)>& visit);

}  // namespace vntksl
