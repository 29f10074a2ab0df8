#pragma once
#include <QString>

#include <string>

// Reader text as a QString unit for unit: a leading U+FEFF stays (QString::fromUtf16 and
// fromUtf8 would drop it).
inline QString FromText(const std::u16string& text) {
  return QString(reinterpret_cast<const QChar*>(text.data()), static_cast<qsizetype>(text.size()));
}
