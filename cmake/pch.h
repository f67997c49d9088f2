// Precompiled for every library: the Qt headers nearly every file includes.
#pragma once
#ifdef __cplusplus
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#endif
