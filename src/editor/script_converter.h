#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <optional>

enum class ScriptConversion {
    ToTraditional, // Simplified to Traditional Chinese characters
    ToSimplified,  // Traditional to Simplified Chinese characters
};

// Converts GBK text between Simplified and Traditional characters with OpenCC. Everything
// that is not a convertible character (line endings, bytes that are not GBK) comes back as
// the same bytes. Empty when OpenCC or its data cannot be loaded.
std::optional<QByteArray> convertScript(QByteArrayView gbkText, ScriptConversion conversion);
