#include "browser/WebViewPrefs.h"

#include "browser/WebViewSettings.h"
#include "platform/MainQueue.h"
#include "platform/Print.h"
#include "platform/PropertyList.h"
#include "views/Presentation.h"
#include "views/StoreFollower.h"

#include <QFrame>
#include <QPointer>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace vp {

QString SettingsData::description() const {
  return QStringLiteral("SettingsData(identifier: \"%1\", homeURLString: \"%2\", isSecureType: %3)")
      .arg(identifier, homeURLString, isSecureType ? QStringLiteral("true") : QStringLiteral("false"));
}

WebViewPrefs::WebViewPrefs(const SettingsData& settings, Completion completion, QWidget* parent)
    : QWidget(parent), completion_(std::move(completion)), current_(settings), original_(settings) {
  auto* col = new QVBoxLayout(this);
  auto* title = new QLabel(QStringLiteral("Settings For WebView: ") + settings.identifier, this);
  title->setTextFormat(Qt::PlainText);
  col->addWidget(title, 0, Qt::AlignHCenter);
  // The entry shown is the stored one once the store knows its values, and
  // whenever the file brings a new one.
  follower_ = new StoreFollower(
      {WebSettingKeys::settings},
      [this] {
        if (follower_->known()) takeStoredValues();
      },
      this);
  waitNotice_ = new StoreWaitNotice(this, follower_);
  col->addWidget(waitNotice_);

  auto* homeBox = new QGroupBox(QStringLiteral("Home Page"), this);
  auto* homeRow = new QHBoxLayout(homeBox);
  home_ = new QLineEdit(settings.homeURLString, homeBox);
  home_->setPlaceholderText(QStringLiteral("Default Home Page"));
  homeRow->addWidget(home_);
  col->addWidget(homeBox);

  auto* privacy = new QGroupBox(QStringLiteral("Privacy"), this);
  auto* privacyRow = new QHBoxLayout(privacy);
  secure_ = new QCheckBox(QStringLiteral("Requires Authentication"), privacy);
  secure_->setChecked(settings.isSecureType);
  privacyRow->addWidget(secure_);
  col->addWidget(privacy);
  problem_ = new QLabel(this);
  problem_->setTextFormat(Qt::PlainText);
  problem_->setWordWrap(true);
  problem_->hide();
  col->addWidget(problem_);
  col->addStretch();

  auto* line = new QFrame(this);
  line->setFrameShape(QFrame::HLine);
  col->addWidget(line);

  auto* buttons = new QHBoxLayout;
  cancel_ = new QPushButton(QStringLiteral("Cancel"), this);
  save_ = new QPushButton(QStringLiteral("Save"), this);
  buttons->addWidget(cancel_);
  buttons->addStretch();
  buttons->addWidget(save_);
  col->addLayout(buttons);
  save_->setEnabled(false);
  save_->setDefault(true);

  connect(home_, &QLineEdit::textEdited, this, [this](const QString& text) {
    SettingsData s = current_;
    s.homeURLString = text;
    setCurrent(s);
  });
  connect(secure_, &QCheckBox::toggled, this, [this](bool on) {
    SettingsData s = current_;
    s.isSecureType = on;
    setCurrent(s);
  });
  connect(cancel_, &QPushButton::clicked, this, [this] { onCancel(); });
  connect(save_, &QPushButton::clicked, this, [this] { onSave(); });

  if (!follower_->known()) {
    home_->clear();
    home_->setPlaceholderText(QString());
    home_->setEnabled(false);
  }
}

void WebViewPrefs::takeStoredValues() {
  const QVariantMap entry = toMap(getWebViewSetting(original_.identifier));
  const QVariant home = entry.value(WebSettingKeys::homeUrl);
  const QVariant secure = entry.value(WebSettingKeys::requireAuthentication);
  const QString storedHome = isText(home) ? home.toString() : QString();
  // A field the user edited stays as edited, a change against the stored
  // value; one left alone shows the stored value.
  if (current_.homeURLString == original_.homeURLString) {
    current_.homeURLString = storedHome;
    if (home_->text() != storedHome) home_->setText(storedHome);
  }
  original_.homeURLString = storedHome;
  home_->setPlaceholderText(QStringLiteral("Default Home Page"));
  home_->setEnabled(true);
  if (secure.typeId() == QMetaType::Bool) {
    // A lock the user switched meanwhile stays as switched, a change
    // against the stored one; one left alone shows the stored lock.
    if (current_.isSecureType == original_.isSecureType) {
      current_.isSecureType = secure.toBool();
      const QSignalBlocker quiet(secure_);
      secure_->setChecked(current_.isSecureType);
    }
    original_.isSecureType = secure.toBool();
  }
  save_->setEnabled(!(current_ == original_));
}

void WebViewPrefs::keyPressEvent(QKeyEvent* event) {
  if (event->key() != Qt::Key_Return && event->key() != Qt::Key_Enter) {
    QWidget::keyPressEvent(event);
    return;
  }
  // Taken here whatever the outcome, so that no container hands it to
  // another button.
  event->accept();
  if (save_->isEnabled()) save_->click();
}

void WebViewPrefs::setCurrent(const SettingsData& s) {
  if (s == current_) return;
  current_ = s;
  print(QStringLiteral("something changed...") + current_.description());
  save_->setEnabled(!(current_ == original_));
}

void WebViewPrefs::callcompletion(bool saved) {
  Completion completion = completion_;
  MainQueue::asyncAfter(0.1, [completion, saved] {
    if (completion) completion(saved);
  });
}

void WebViewPrefs::close() {
  if (!dismiss(this)) hide();
}

void WebViewPrefs::onCancel() {
  if (current_ == original_) {
    callcompletion(false);
    close();
    return;
  }
  confirmDiscardChanges();
}

void WebViewPrefs::confirmDiscardChanges() {
  QPointer<WebViewPrefs> self(this);
  MainQueue::async([self] {
    if (!self) return;
    print(QStringLiteral("Changes detected; confirm discarding changes."));
    self->callcompletion(false);
    self->close();
  });
}

void WebViewPrefs::onSave() {
  if (current_ == original_) {
    callcompletion(false);
    close();
    return;
  }
  confirmSaveChanges(current_);
}

void WebViewPrefs::confirmSaveChanges(const SettingsData& newSettings) {
  print(QStringLiteral("Changes detected; confirm saving changes."));
  const QVariant entry = getWebViewSetting(newSettings.identifier);
  if (isDictionary(entry)) {
    // Only the fields the user changed, made to the entry as the store
    // holds it now: the sheet may have opened on values that have changed
    // since (the preferences read whole meanwhile), or on a lock that read
    // as locked while they were not known, which is never saved. A change
    // is made against what the sheet showed; one that cannot be kept yet is
    // refused here, and the sheet stays open to save it again.
    const QVariantMap map = toMap(entry);
    QVariantMap changes;
    // No home page is shown while the values are not known: none is saved.
    if (follower_->known() &&
        (newSettings.homeURLString != original_.homeURLString || !map.contains(WebSettingKeys::homeUrl)))
      changes.insert(WebSettingKeys::homeUrl, newSettings.homeURLString);
    if (newSettings.isSecureType != original_.isSecureType || !map.contains(WebSettingKeys::requireAuthentication))
      changes.insert(WebSettingKeys::requireAuthentication, newSettings.isSecureType);
    const QVariantMap shown{{WebSettingKeys::homeUrl, original_.homeURLString},
                            {WebSettingKeys::requireAuthentication, original_.isSecureType}};
    if (!saveWebViewSettingChanges(newSettings.identifier, changes, shown)) {
      problem_->setText(QStringLiteral("Not saved: this browser's settings are not known until the preferences are "
                                       "read. Save again once they are."));
      problem_->show();
      return;
    }
    problem_->hide();
    callcompletion(true);
  } else {
    // No settings dictionary yet: the write creates it, so the edits are
    // kept rather than dropped (the lock alone while no home page shows).
    if (follower_->known())
      saveWebViewSetting(newSettings.identifier, std::nullopt,
                         QVariantMap{{WebSettingKeys::homeUrl, newSettings.homeURLString},
                                     {WebSettingKeys::requireAuthentication, newSettings.isSecureType}});
    else
      saveWebViewSetting(newSettings.identifier, WebSettingKeys::requireAuthentication, newSettings.isSecureType);
    callcompletion(true);
  }
  close();
}

}  // namespace vp
