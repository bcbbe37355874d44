#include "editor/script_converter.h"

#include "text/gbk_characters.h"
#include "text/gbk_codec.h"

#include <QString>

#include <opencc/opencc.h>

#include <memory>
#include <mutex>
#include <vector>

namespace {

// One OpenCC converter. Loading a profile reads its dictionaries, which costs far more than a
// conversion of a short text, so converters are kept for the life of the program.
class OpenCC {
public:
    explicit OpenCC(const char* profile) : m_handle(opencc_open(profile)) {}
    ~OpenCC() {
        if (isOpen())
            opencc_close(m_handle);
    }
    OpenCC(const OpenCC&) = delete;
    OpenCC& operator=(const OpenCC&) = delete;

    bool isOpen() const { return m_handle && m_handle != opencc_t(-1); }

    bool appendConverted(QStringView text, QString& out) const {
        const QByteArray utf8 = text.toUtf8();
        char* converted = opencc_convert_utf8(m_handle, utf8.constData(), size_t(utf8.size()));
        if (!converted)
            return false;
        out.append(QString::fromUtf8(converted));
        opencc_convert_utf8_free(converted);
        return true;
    }

private:
    opencc_t m_handle;
};

// The converters of one profile that no thread uses at the moment. A converter is not safe to
// use on two threads at once: each thread that converts takes one of its own, opened when none
// is free, and gives it back when done, so that threads converting a big document at once
// each have one and the next conversion finds them loaded.
class ConverterPool {
public:
    explicit ConverterPool(const char* profile) : m_profile(profile) {}

    class Lease {
    public:
        Lease(ConverterPool& pool, std::unique_ptr<OpenCC> converter)
            : m_pool(pool), m_converter(std::move(converter)) {}
        ~Lease() {
            if (m_converter->isOpen())
                m_pool.giveBack(std::move(m_converter));
        }
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;
        const OpenCC& operator*() const { return *m_converter; }
        const OpenCC* operator->() const { return m_converter.get(); }

    private:
        ConverterPool& m_pool;
        std::unique_ptr<OpenCC> m_converter;
    };

    Lease take() {
        {
            std::lock_guard lock(m_mutex);
            if (!m_free.empty()) {
                std::unique_ptr<OpenCC> converter = std::move(m_free.back());
                m_free.pop_back();
                return Lease(*this, std::move(converter));
            }
        }
        return Lease(*this, std::make_unique<OpenCC>(m_profile));
    }

private:
    void giveBack(std::unique_ptr<OpenCC> converter) {
        std::lock_guard lock(m_mutex);
        m_free.push_back(std::move(converter));
    }

    const char* m_profile;
    std::mutex m_mutex;
    std::vector<std::unique_ptr<OpenCC>> m_free;
};

ConverterPool& convertersFor(ScriptConversion conversion) {
    if (conversion == ScriptConversion::ToTraditional) {
        static ConverterPool toTraditional(OPENCC_DEFAULT_CONFIG_SIMP_TO_TRAD);
        return toTraditional;
    }
    static ConverterPool toSimplified(OPENCC_DEFAULT_CONFIG_TRAD_TO_SIMP);
    return toSimplified;
}

// OpenCC takes NUL-terminated text and would drop everything after a NUL; placeholders of
// undecodable bytes must come back unchanged. Both are passed around the converter.
bool passesAround(QChar ch) {
    return ch.isNull() || gbk::isPlaceholder(ch);
}

bool appendConverted(const OpenCC& converter, QByteArrayView gbkText, QByteArray& out) {
    const QString text = gbk::decode(gbkText);
    QString converted;
    converted.reserve(text.size());
    qsizetype runStart = 0;
    for (qsizetype i = 0; i <= text.size(); ++i) {
        if (i < text.size() && !passesAround(text[i]))
            continue;
        if (i > runStart &&
            !converter.appendConverted(QStringView(text).sliced(runStart, i - runStart), converted))
            return false;
        if (i < text.size())
            converted.append(text[i]);
        runStart = i + 1;
    }
    gbk::appendEncoded(converted, out);
    return true;
}

} // namespace

std::optional<QByteArray> convertScript(QByteArrayView gbkText, ScriptConversion conversion) {
    if (gbkText.isEmpty())
        return QByteArray();
    const ConverterPool::Lease converter = convertersFor(conversion).take();
    QByteArray out;
    if (!converter->isOpen() || !appendConverted(*converter, gbkText, out))
        return std::nullopt;
    return out;
}

std::optional<std::vector<ByteStore::Rewrite>>
convertScriptInStore(const ByteStore& store, ScriptConversion conversion,
                     const std::atomic<bool>* cancel, std::atomic<qint64>* progress,
                     std::atomic<qint64>* outsideGbkChange) {
    ConverterPool& converters = convertersFor(conversion);
    if (!converters.take()->isOpen())
        return std::nullopt;
    // A phrase never spans a line break, so lines converted apart come out as they would
    // together; a converter is taken for each run of lines, which is a mutex away from free.
    return store.rewritesInParallel([&](QByteArrayView run, QByteArray& out) {
        if (cancel && cancel->load())
            return false;
        const ConverterPool::Lease converter = converters.take();
        const qsizetype start = out.size();
        if (!converter->isOpen() || !appendConverted(*converter, run, out))
            return false;
        // Counted here, on the converting threads, so that the window need not count the whole
        // text again once the rewrites are in.
        if (outsideGbkChange)
            outsideGbkChange->fetch_add(
                gbk::countFourByteSequences(QByteArrayView(out).sliced(start)) -
                gbk::countFourByteSequences(run));
        if (progress)
            progress->fetch_add(run.size());
        return true;
    });
}
