#include "views/Presentation.h"

#include <QDialog>

namespace vp {

namespace {

// The presented screen holding `view` and its presenter.
std::pair<QWidget*, Presenter*> findPresentation(const QWidget* view) {
  for (QWidget* w = const_cast<QWidget*>(view); w; w = w->parentWidget()) {
    for (QWidget* p = w->parentWidget(); p; p = p->parentWidget()) {
      if (auto* presenter = dynamic_cast<Presenter*>(p)) {
        if (presenter->presents(w)) return {w, presenter};
        break;
      }
    }
    if (auto* dialog = qobject_cast<QDialog*>(w)) return {dialog, nullptr};
  }
  return {nullptr, nullptr};
}

}  // namespace

bool dismiss(QWidget* view) {
  auto [screen, presenter] = findPresentation(view);
  if (!screen) return false;
  if (presenter) {
    presenter->dismissScreen(screen);
    return true;
  }
  if (auto* dialog = qobject_cast<QDialog*>(screen)) {
    if (!dialog->isVisible()) return false;
    dialog->reject();
    return true;
  }
  return false;
}

bool isPresented(const QWidget* view) { return findPresentation(view).first != nullptr; }

void setNavigationTitle(QWidget* screen, const QString& title) {
  screen->setProperty("vpNavigationTitle", title);
}
QString navigationTitle(const QWidget* screen) {
  return screen->property("vpNavigationTitle").toString();
}
void setBackButtonHidden(QWidget* screen, bool hidden) {
  screen->setProperty("vpBackButtonHidden", hidden);
}
bool backButtonHidden(const QWidget* screen) {
  return screen->property("vpBackButtonHidden").toBool();
}

}  // namespace vp
