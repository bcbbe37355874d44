#include "editor/script_converter.h"

#include "text/gbk_codec.h"

#include <QString>

#include <opencc/opencc.h>

namespace {

// One OpenCC converter, opened on first use and kept for the life of the program: loading
// a profile reads its dictionaries, which costs far more than a conversion of a short text.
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

const OpenCC& converterFor(ScriptConversion conversion) {
    if (conversion == ScriptConversion::ToTraditional) {
        static const OpenCC toTraditional(OPENCC_DEFAULT_CONFIG_SIMP_TO_TRAD);
        return toTraditional;
    }
    static const OpenCC toSimplified(OPENCC_DEFAULT_CONFIG_TRAD_TO_SIMP);
    return toSimplified;
}

// OpenCC takes NUL-terminated text and would drop everything after a NUL; placeholders of
// undecodable bytes must come back unchanged. Both are passed around the converter.
bool passesAround(QChar ch) {
    return ch.isNull() || gbk::isPlaceholder(ch);
}

} // namespace

std::optional<QByteArray> convertScript(QByteArrayView gbkText, ScriptConversion conversion) {
    if (gbkText.isEmpty())
        return QByteArray();
    const OpenCC& converter = converterFor(conversion);
    if (!converter.isOpen())
        return std::nullopt;
    const QString text = gbk::decode(gbkText);
    QString converted;
    converted.reserve(text.size());
    qsizetype runStart = 0;
    for (qsizetype i = 0; i <= text.size(); ++i) {
        if (i < text.size() && !passesAround(text[i]))
            continue;
        if (i > runStart &&
            !converter.appendConverted(QStringView(text).sliced(runStart, i - runStart), converted))
            return std::nullopt;
        if (i < text.size())
            converted.append(text[i]);
        runStart = i + 1;
    }
    return gbk::encode(converted);
}
