// Folder pickers that keep one folder per user-defaults key as plain path
// text (no bookmark, no check that the folder exists), the path control that
// shows the chosen folder's components, and the preferences form that puts
// several pickers beside a section of text fields sharing one text.
#pragma once

#include "views/Binding.h"

#include <QLineEdit>
#include <QPushButton>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class QLabel;
class QHBoxLayout;

namespace vp {

using OptionalURL = std::optional<QUrl>;

// The path control: one flat button per component of a folder's path, from
// the file-system root to the folder itself. It never takes keyboard focus
// and draws no focus ring.
class NoHighlightPathControl : public QWidget {
  Q_OBJECT
 public:
  explicit NoHighlightPathControl(QWidget* parent = nullptr);

  void setURL(const OptionalURL& url);
  OptionalURL url() const { return url_; }
  // The component buttons, root first.
  const std::vector<QPushButton*>& componentButtons() const { return buttons_; }

 signals:
  // A component was clicked, with the keyboard modifiers held at the time.
  void componentClicked(const QUrl& componentURL, Qt::KeyboardModifiers modifiers);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  OptionalURL url_;
  Qt::KeyboardModifiers modifiers_;
  QHBoxLayout* row_ = nullptr;
  std::vector<QPushButton*> buttons_;
};

// Hosts a NoHighlightPathControl over a picker's folder. A click on a
// component with Ctrl (Command on macOS) opens that component 0.1 s later:
// an existing folder is opened in the file manager, anything else is only
// revealed there. A plain click changes nothing.
class PathControlView : public QWidget {
  Q_OBJECT
 public:
  PathControlView(Binding<OptionalURL> url, std::function<void(const QUrl&)> onSelect, QWidget* parent = nullptr);

  NoHighlightPathControl* control() const { return control_; }
  void didClickComponent(const QUrl& componentURL, Qt::KeyboardModifiers modifiers);

  // What opening and revealing do; tests replace them. Empty restores the
  // file manager.
  using Opener = std::function<void(const QUrl&)>;
  static void setOpeners(Opener openFolder, Opener reveal);

 private:
  Binding<OptionalURL> url_;
  std::function<void(const QUrl&)> onSelect_;
  NoHighlightPathControl* control_;
};

// One picker: a path field, "Browse…" and, once a folder is set, its path
// control (else "please select a folder..."). The stored value is read when
// the picker is made, and again when the preferences file brings one (the
// file read once another program finished writing it, or another process's
// change); a change made in this process by another picker of the key is
// not followed. Every edit of the field and every folder chosen stores the
// folder's absolute path at once, and emptying the field stores the empty
// text (no folder).
class FolderPickerView : public QWidget {
  Q_OBJECT
 public:
  explicit FolderPickerView(const QString& saveKey, QWidget* parent = nullptr);

  QString saveKey() const { return saveKey_; }
  OptionalURL folderURL() const { return folderURL_.get(); }
  QLineEdit* field() const { return field_; }
  QPushButton* browseButton() const { return browse_; }
  QLabel* placeholder() const { return placeholder_; }
  PathControlView* pathControl() const { return pathControl_; }

 protected:
  FolderPickerView(const QString& typeName, const QString& prompt, const QString& saveKey, QWidget* parent);

 private:
  void edited(const QString& text);
  void save(const QUrl& url);
  void showFolder();
  void readStored();

  QString typeName_;
  QString saveKey_;
  Binding<OptionalURL> folderURL_;
  QLineEdit* field_;
  QPushButton* browse_;
  QLabel* placeholder_;
  PathControlView* pathControl_;
};

// The same picker with a caller-given field title; a click on its empty
// background takes the keyboard focus away, and focus changes are printed.
class FolderPickerViewTest : public FolderPickerView {
  Q_OBJECT
 public:
  FolderPickerViewTest(const QString& prompt, const QString& saveKey, QWidget* parent = nullptr);
};

// The form: "Downloads" and "Logs" pickers, then "Form for Multiple Items",
// whose seven text fields all edit one text (never stored), then more
// pickers of "prefdownloadTempFolder".
class PreferencesView : public QWidget {
  Q_OBJECT
 public:
  explicit PreferencesView(QWidget* parent = nullptr);

  const std::vector<QLineEdit*>& sharedTextFields() const { return textFields_; }
  QString textstring() const { return textstring_.get(); }

 private:
  Binding<QString> textstring_;
  std::vector<QLineEdit*> textFields_;
};

}  // namespace vp
