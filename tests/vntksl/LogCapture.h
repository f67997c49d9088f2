// Collects the logger's lines (their message part) while it lives.
#pragma once

#include "vntksl/Logger.h"

#include <QStringList>

#include <mutex>

class LogCapture {
 public:
  LogCapture() {
    previous_ = vntksl::Logger::setCapture([this](const QString& line) {
      std::lock_guard lock(mutex_);
      const qsizetype at = line.indexOf(QStringLiteral("] "));
      lines_ << (at < 0 ? line : line.mid(at + 2));
    });
  }
  ~LogCapture() {
    vntksl::Logger::flush();
    vntksl::Logger::setCapture(previous_);
  }
  QStringList messages() {
    vntksl::Logger::flush();
    std::lock_guard lock(mutex_);
    return lines_;
  }
  bool contains(const QString& fragment) {
    for (const QString& m : messages())
      if (m.contains(fragment)) return true;
    return false;
  }

 private:
  std::mutex mutex_;
  QStringList lines_;
  vntksl::Logger::LineCapture previous_;
};
