#pragma once

#include "text/byte_store.h"

#include <QByteArray>
#include <QByteArrayView>

#include <atomic>
#include <optional>
#include <vector>

enum class ScriptConversion {
    ToTraditional, // Simplified to Traditional Chinese characters
    ToSimplified,  // Traditional to Simplified Chinese characters
};

// Converts GBK text between Simplified and Traditional characters with OpenCC. Everything
// that is not a convertible character (line endings, bytes that are not GBK) comes back as
// the same bytes. Empty when OpenCC or its data cannot be loaded.
std::optional<QByteArray> convertScript(QByteArrayView gbkText, ScriptConversion conversion);

// The same conversion of a store's text, in stretches of whole lines converted on every core at
// once, as the rewrites of the lines that change (for ByteStore::rewrite); the store is left as
// it is. Empty when OpenCC or its data cannot be loaded, or when cancel was set; progress counts
// the bytes converted, and outsideGbkChange (when given) how many more characters outside GBK
// (four-byte sequences) the text holds converted than before.
std::optional<std::vector<ByteStore::Rewrite>> convertScriptInStore(
    const ByteStore& store, ScriptConversion conversion, const std::atomic<bool>* cancel = nullptr,
    std::atomic<qint64>* progress = nullptr, std::atomic<qint64>* outsideGbkChange = nullptr);
