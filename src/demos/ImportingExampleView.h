// The import and sharing screen: image files picked through the file
// importer, listed, and shared as files, as JPEG items, or through named
// sharing services; with a long-press button, two switchable kinds of text
// fields and one measured field.
#pragma once

#include "platform/DomainError.h"
#include "views/Binding.h"

#include <QByteArray>
#include <QFileDialog>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QList>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>
#include <QWidget>

#include <functional>
#include <optional>

namespace vp {

// One JPEG item handed to a share route: the bytes are handed out as they
// are (empty when there are none), nothing is converted on the way.
struct TransferableImage {
  static inline const QString contentType = QStringLiteral("image/jpeg");
  std::optional<QByteArray> data;

  QByteArray exportedData() const { return data.value_or(QByteArray()); }
  static TransferableImage imported(const QByteArray& bytes) { return TransferableImage{bytes}; }
};

// What the file importer answers: the picked files, or why it failed.
struct ImportResult {
  std::optional<QList<QUrl>> urls;
  std::optional<DomainError> error;
  // "success([file:///a.png, ...])" or "failure(Error Domain=...)".
  QString description() const;
};

// The result for the files a user picked: success with them, in order
// (readable or not), or a failure naming the first that is not a local file.
ImportResult importResultFor(const QList<QUrl>& picked);

// Opens the file importer for image files (several at once) whenever
// `isPresented` turns true: the desktop's file chooser through its portal,
// or a file dialog where there is no portal. `onCompletion` gets the result
// when files are picked or the chooser fails; cancelling gives no result.
// `isPresented` is false again once it closes.
class FileImporter : public QObject {
  Q_OBJECT
 public:
  FileImporter(QWidget* anchor, Binding<bool> isPresented, std::function<void(const ImportResult&)> onCompletion);
  QFileDialog* dialog() const { return dialog_; }

 private:
  void open();
  void openDialog();
  QPointer<QWidget> anchor_;
  Binding<bool> isPresented_;
  std::function<void(const ImportResult&)> onCompletion_;
  QPointer<QFileDialog> dialog_;
  bool choosing_ = false;  // a portal request is open
};

// An alert with `title` and one "OK" button, shown while `isPresented`
// holds; `message()` is read when it opens and shown under the title.
class AlertModifier : public QObject {
  Q_OBJECT
 public:
  AlertModifier(QWidget* content, QString title, std::function<QString()> message, Binding<bool> isPresented);
  QMessageBox* alert() const { return alert_; }

 private:
  void present(bool show);
  QPointer<QWidget> content_;
  QString title_;
  std::function<QString()> message_;
  Binding<bool> isPresented_;
  QPointer<QMessageBox> alert_;
};

// The share control: a button whose menu offers the desktop's routes for
// its items, either files or JPEG items. JPEG items that a route needs as
// files are written once into the private share folder.
class ShareLink : public QPushButton {
  Q_OBJECT
 public:
  enum class Route { OpenWith, SendByEmail, Copy, ShowInFiles };

  ShareLink(QList<QUrl> files, QWidget* parent = nullptr);
  ShareLink(QList<TransferableImage> items, QString previewTitle, QImage previewImage, QWidget* parent = nullptr);

  QMenu* routesMenu() const { return menu_; }
  int itemCount() const { return files_.size() + images_.size(); }
  const QList<TransferableImage>& images() const { return images_; }
  QString previewTitle() const { return previewTitle_; }
  QImage previewImage() const { return previewImage_; }
  void share(Route route);
  // The items as files (JPEG items written on first use).
  QList<QUrl> itemFiles();

 private:
  void buildMenu();
  QList<QUrl> files_;
  QList<TransferableImage> images_;
  QString previewTitle_;
  QImage previewImage_;
  QMenu* menu_ = nullptr;
};

// Names of the two sharing services the older share sheet offers.
namespace SharingServiceName {
inline const QString sendViaAirDrop = QStringLiteral("sendViaAirDrop");
inline const QString composeMessage = QStringLiteral("composeMessage");
}  // namespace SharingServiceName

// The sharing service of that name, or nothing when the desktop offers none
// (neither named service exists on Linux).
std::function<void(const QList<QUrl>&)> sharingService(const QString& name);

// The older share sheet: one button per named service; a service that is
// not offered does nothing and the sheet stays open.
class ShareSheet : public QWidget {
  Q_OBJECT
 public:
  ShareSheet(QList<QUrl> fileURLs, double iconsize, QWidget* parent = nullptr);
  QPushButton* airDropButton() const { return airdrop_; }
  QPushButton* messageButton() const { return message_; }
  const QList<QUrl>& fileURLs() const { return fileURLs_; }

 private:
  QPushButton* serviceButton(const QString& symbol, const QString& text, const QString& service);
  QList<QUrl> fileURLs_;
  double iconsize_;
  QPushButton* airdrop_ = nullptr;
  QPushButton* message_ = nullptr;
};

class ImportingExampleView : public QWidget {
  Q_OBJECT
 public:
  explicit ImportingExampleView(QWidget* parent = nullptr);

  // The JPEG bytes of each picked file that reads as an image, in order;
  // nothing when there are no picked files or none converts. It reads and
  // decodes the files where it is called: never on the window's thread.
  std::optional<QList<QByteArray>> loadImages() const;
  // What the importer's answer does.
  void importCompleted(const ImportResult& result);

  const std::optional<QList<QUrl>>& itemurls() const { return itemurls_; }
  const std::optional<DomainError>& myerror() const { return myerror_; }
  bool donew() const { return donew_; }
  bool showalert() const { return showalert_.get(); }
  bool showsharing() const { return showsharing_; }

  QPushButton* longPressButton() const { return longPress_; }
  QPushButton* toggleButton() const { return toggle_; }
  QPushButton* importButton() const { return import_; }
  QWidget* textFieldGroup() const { return group_; }
  QLineEdit* measuredField() const { return measured_; }
  FileImporter* importer() const { return importer_; }
  AlertModifier* alertModifier() const { return alert_; }
  // The result section and its parts (null while nothing is picked; the
  // JPEG share or its text comes once the picked files are converted).
  QWidget* resultSection() const { return result_; }
  QList<QLabel*> pathLabels() const { return paths_; }
  ShareLink* fileShareLink() const { return fileShare_; }
  ShareLink* imageShareLink() const { return imageShare_; }
  QLabel* imageShareText() const { return imageShareText_; }
  QPushButton* sharingServiceButton() const { return sharingButton_; }
  QDialog* sharingSheet() const { return sheet_; }
  Binding<QString> textstring(int index) const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void buildTextFields();
  void buildResultSection();
  void presentSharingSheet();
  void offerJpegItems(QWidget* place, const QList<QByteArray>& images, const QImage& first);

  Binding<bool> importing_{false};
  std::optional<QList<QUrl>> itemurls_;
  Binding<bool> showalert_{false};
  std::optional<DomainError> myerror_;
  bool showsharing_ = false;
  Binding<QString> textstring_;
  Binding<QString> textstring1_;
  Binding<QString> textstring2_;
  Binding<QString> textstring3_;
  bool donew_ = false;

  QVBoxLayout* column_ = nullptr;
  QPushButton* longPress_ = nullptr;
  QPushButton* toggle_ = nullptr;
  QWidget* group_ = nullptr;
  QWidget* measuredBox_ = nullptr;
  QLineEdit* measured_ = nullptr;
  bool measuredShown_ = false;
  QPushButton* import_ = nullptr;
  FileImporter* importer_ = nullptr;
  AlertModifier* alert_ = nullptr;
  QWidget* result_ = nullptr;
  QList<QLabel*> paths_;
  ShareLink* fileShare_ = nullptr;
  ShareLink* imageShare_ = nullptr;
  QLabel* imageShareText_ = nullptr;
  // Conversions of the picked files started; only the latest one's items
  // are offered.
  int conversions_ = 0;
  QPushButton* sharingButton_ = nullptr;
  QPointer<QDialog> sheet_;
};

}  // namespace vp
