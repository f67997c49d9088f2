// Precompiled for every target: the Qt headers nearly every file includes.
#pragma once
#ifdef __cplusplus
#include <QtCore/QtCore>
#include <QtGui/QtGui>
#include <QtWidgets/QtWidgets>
#include <functional>
#include <memory>
#include <optional>
#endif
