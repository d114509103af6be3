/*
 * Reads a .cube colour table from a device or a byte array and evaluates it for a single colour.
 * ParseCube takes the input in blocks, cuts it into lines and hands each to a handler that splits
 * it into words and fills the TCubeFile; a line that breaks the format ends the parse with an
 * Exception naming the line. The size line must come before the table, and other keywords may not
 * follow the table. Row count and domain are checked once the input has ended, and Evaluate
 * depends on those checks for its indexing and its division.
 */
#include "engine/cubefile.h"

#include "core/types.h"

#include <QBuffer>
#include <QByteArray>
#include <QStringDecoder>

#include <algorithm>
#include <charconv>
#include <cmath>

namespace
{
// A line of 0 means that the fault belongs to the file as a whole, and the message then names no
// line. Callers rely on this never returning: code after a failed check assumes that the check
// held.
[[noreturn]] void fail(const QString &name, int line, const QString &what)
{
    throw Exception(
        line > 0 ? QStringLiteral("Cannot load %1: line %2: %3").arg(name).arg(line).arg(what)
                 : QStringLiteral("Cannot load %1: %2").arg(name, what));
}

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r';
}

// No line of a .cube file is anywhere near this long.
constexpr qsizetype MaxLineBytes = qsizetype(64) << 10;

// The largest table value kept: the engine holds values beyond −2…2 there anyway, and a float
// must hold the value without becoming infinite.
constexpr double MaxTableValue = 1e30;

// The whitespace-separated words of a line (the first few; size() counts them all). No
// allocation: a 65-point file has 274 625 lines.
struct Words {
    // The views point into the line passed to words(), so they must not outlive it. Five slots are
    // enough, since the longest valid line, a DOMAIN keyword with its three numbers, has four
    // words.
    std::array<std::string_view, 5> w;
    // May exceed the five stored words, so that a row with too many values fails the size checks
    // with its true count; end() therefore stops at the stored ones.
    std::size_t n = 0;
    std::size_t size() const { return n; }
    bool empty() const { return n == 0; }
    std::string_view operator[](std::size_t i) const { return w[i]; }
    const std::string_view *begin() const { return w.data(); }
    const std::string_view *end() const { return w.data() + std::min(n, w.size()); }
};

Words words(std::string_view line)
{
    Words out;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && isSpace(line[i]))
            ++i;
        const std::size_t start = i;
        while (i < line.size() && !isSpace(line[i]))
            ++i;
        if (i > start) {
            if (out.n < out.w.size())
                out.w[out.n] = line.substr(start, i - start);
            ++out.n;
        }
    }
    return out;
}

// NotFinite is kept apart from NotANumber so that a row holding nan or 1e999 gets a message about
// its value and not about its spelling.
enum class Number { Good, NotANumber, NotFinite };

Number parse(std::string_view word, double &value)
{
    const char *begin = word.data(), *end = word.data() + word.size();
    // std::from_chars takes a minus sign but no plus sign, so the plus is stepped over here.
    if (begin != end && *begin == '+')
        ++begin;
    const auto [ptr, ec] = std::from_chars(begin, end, value);
    if (ec == std::errc::result_out_of_range && ptr == end)
        return Number::NotFinite;
    // A number followed by other characters, such as 0.5x, stops short of the end and is refused
    // as a whole.
    if (ec != std::errc() || ptr != end)
        return Number::NotANumber;
    // from_chars also accepts the words nan and inf, which the finite test turns away.
    return std::isfinite(value) && std::abs(value) <= MaxTableValue ? Number::Good
                                                                    : Number::NotFinite;
}

bool number(std::string_view word, double &value)
{
    return parse(word, value) == Number::Good;
}

// A word as the user can read it on a terminal: bytes that are not printable text (a binary
// file given as a look) are shown as \xNN, and a long word is cut.
QString quoted(std::string_view word)
{
    constexpr std::size_t most = 48;
    const QByteArray bytes(word.data(), qsizetype(std::min(word.size(), most)));
    QStringDecoder decode(QStringDecoder::Utf8);
    const QString text = decode(bytes);
    QString out;
    if (!decode.hasError()) {
        for (const QChar c : text)
            out += c.isPrint() ? QString(c)
                               : QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
    } else {
        // When the bytes are not valid UTF-8 they are shown one at a time, and those outside
        // printable ASCII are escaped: a byte of value 0 becomes \x00.
        for (const char c : bytes) {
            const auto b = static_cast<unsigned char>(c);
            out += b >= 0x20 && b < 0x7F ? QString(QLatin1Char(c))
                                         : QStringLiteral("\\x%1").arg(b, 2, 16, QLatin1Char('0'));
        }
    }
    if (word.size() > most)
        out += QStringLiteral("…");
    return QStringLiteral("'%1'").arg(out);
}

// Words a table row may start with that are numbers, or meant as one.
bool looksNumeric(std::string_view key)
{
    // Needs a word of at least one character, which words() ensures by storing no empty ones.
    const char c = key[0];
    if ((c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.')
        return true;
    const QByteArray word = QByteArray(key.data(), qsizetype(key.size())).toLower();
    // Sends these spellings down the table row path, where parse() reports an unusable value;
    // otherwise they would be called unknown keywords.
    return word == "nan" || word == "inf" || word == "infinity";
}
} // namespace

TCubeFile ParseCube(const QByteArray &text, const QString &name)
{
    QBuffer buffer;
    buffer.setData(text);
    buffer.open(QIODevice::ReadOnly);
    // The buffer refers to data that lives in this function, so parsing has to finish before it
    // returns.
    return ParseCube(buffer, name);
}

TCubeFile ParseCube(QIODevice &in, const QString &name)
{
    TCubeFile cube;
    // Stays 0 until a size line has been accepted, so it also tells whether the table may begin.
    std::size_t expected = 0; // table rows
    int lineNumber = 0, sizeLine = 0;
    // One line of the file (its end taken off); returns when it is done with it.
    auto handle = [&](std::string_view line) {
        // Counted before blank and comment lines are dropped, so that the number in a message
        // matches the line in a text editor.
        ++lineNumber;
        if (const std::size_t hash = line.find('#'); hash != std::string_view::npos)
            line = line.substr(0, hash);
        const auto w = words(line);
        if (w.empty())
            return;
        const std::string_view key = w[0];
        if (looksNumeric(key)) {
            if (!expected)
                fail(name, lineNumber,
                     QStringLiteral("a table row before LUT_3D_SIZE or LUT_1D_SIZE"));
            if (w.size() != 3)
                fail(name, lineNumber,
                     QStringLiteral("a table row needs 3 numbers, not %1").arg(w.size()));
            // Checked before the row is stored: size 2 in 3D gives 8 rows, and a ninth fails here
            // without making the table grow.
            if (cube.Table.size() / 3 >= expected)
                fail(name, lineNumber,
                     QStringLiteral("more table rows than the %1 the size gives").arg(expected));
            for (const auto &word : w) {
                double v;
                // The two failing cases leave by exception, so v holds a finite value of limited
                // size when it is stored as a float below.
                switch (parse(word, v)) {
                case Number::Good:
                    break;
                case Number::NotFinite:
                    fail(name, lineNumber,
                         QStringLiteral("%1 is not a usable value (not finite, or far too large)")
                             .arg(quoted(word)));
                case Number::NotANumber:
                    fail(name, lineNumber, QStringLiteral("%1 is not a number").arg(quoted(word)));
                }
                cube.Table.push_back(float(v));
            }
            return;
        }
        // Once the table has begun, a line that is not a row is an error. It is reported as a
        // short table if rows are still due, and as a stray word if the table is full.
        if (!cube.Table.empty()) {
            // A table cut short, and something else after it: the table is what is wrong.
            if (cube.Table.size() / 3 < expected)
                fail(name, lineNumber,
                     QStringLiteral("table has %1 of %2 rows (%3 where a row should be)")
                         .arg(cube.Table.size() / 3)
                         .arg(expected)
                         .arg(quoted(key)));
            fail(name, lineNumber, QStringLiteral("%1 after the table").arg(quoted(key)));
        }
        if (key == "TITLE") {
            const std::size_t open = line.find('"'), close = line.rfind('"');
            // With two quotes the title is what lies between the first and the last, so inner
            // quotes are kept. Without a pair just the next word is taken, and an empty title if
            // there is none.
            cube.Title =
                open != close && open != std::string_view::npos
                    ? QString::fromUtf8(line.data() + open + 1, qsizetype(close - open - 1))
                    : QString::fromUtf8(w.size() > 1 ? w[1].data() : "",
                                        w.size() > 1 ? qsizetype(w[1].size()) : 0);
        } else if (key == "LUT_3D_SIZE" || key == "LUT_1D_SIZE") {
            const bool threeD = key == "LUT_3D_SIZE";
            double v;
            // The comparison with floor refuses sizes such as 33.5, while 33.0 passes as 33.
            if (w.size() != 2 || !number(w[1], v) || v != std::floor(v))
                fail(name, lineNumber,
                     QStringLiteral("%1 needs one whole number")
                         .arg(QString::fromLatin1(key.data(), int(key.size()))));
            // The limits are tested on the double, before the conversion to int. They also bound
            // the memory reserved below: 256 in 3D is 16 777 216 rows. Two is the least that
            // leaves a pair of neighbours to interpolate between.
            const double most = threeD ? 256 : 65536;
            if (v < 2 || v > most)
                fail(name, lineNumber,
                     QStringLiteral("size %1 is out of range (2 to %2)")
                         .arg(v, 0, 'f', 0)
                         .arg(most, 0, 'f', 0));
            // One size line in all, 1D or 3D, so exactly one of the two sizes is set in a finished
            // cube and Evaluate can choose its method by Size1D.
            if (cube.Size3D || cube.Size1D)
                fail(name, lineNumber, QStringLiteral("a second size line"));
            (threeD ? cube.Size3D : cube.Size1D) = int(v);
            // A 3D size of 33 gives 33 · 33 · 33 = 35 937 rows, thus 107 811 floats to reserve.
            expected = threeD ? std::size_t(v) * std::size_t(v) * std::size_t(v) : std::size_t(v);
            sizeLine = lineNumber;
            cube.Table.reserve(expected * 3);
        } else if (key == "DOMAIN_MIN" || key == "DOMAIN_MAX") {
            auto &target = key == "DOMAIN_MIN" ? cube.DomainMin : cube.DomainMax;
            if (w.size() != 4)
                fail(name, lineNumber,
                     QStringLiteral("%1 needs 3 numbers")
                         .arg(QString::fromLatin1(key.data(), int(key.size()))));
            for (int i = 0; i < 3; ++i)
                if (!number(w[std::size_t(i) + 1], target[std::size_t(i)]))
                    fail(name, lineNumber,
                         QStringLiteral("%1 is not a number").arg(quoted(w[std::size_t(i) + 1])));
        } else if (key == "LUT_3D_INPUT_RANGE" || key == "LUT_1D_INPUT_RANGE") {
            double lo, hi;
            if (w.size() != 3 || !number(w[1], lo) || !number(w[2], hi))
                fail(name, lineNumber, QStringLiteral("an input range needs 2 numbers"));
            // The same range for all three channels. It writes the fields that DOMAIN_MIN and
            // DOMAIN_MAX write, so of several such lines the last one counts.
            cube.DomainMin = {lo, lo, lo};
            cube.DomainMax = {hi, hi, hi};
        } else {
            fail(name, lineNumber, QStringLiteral("unknown keyword %1").arg(quoted(key)));
        }
    };
    // Read in blocks, line by line: a large file that is no look fails at its first wrong
    // line, and is never held whole. Lines end in LF, CR LF or a lone CR (old Mac tools).
    QByteArray pending;
    bool first = true, atEnd = false;
    while (!atEnd) {
        const QByteArray block = in.read(1 << 20);
        // An empty read marks the end, yet the loop body still runs once more, so that a last line
        // without a line end is handled.
        atEnd = block.isEmpty();
        pending += block;
        if (first && pending.size() >= 3) {
            // Left in place, the mark would become part of the first word and make its keyword
            // unknown.
            if (pending.startsWith("\xEF\xBB\xBF")) // a UTF-8 byte-order mark
                pending.remove(0, 3);
            first = false;
        }
        const std::string_view all(pending.constData(), std::size_t(pending.size()));
        std::size_t at = 0;
        while (at < all.size()) {
            std::size_t end = all.find_first_of("\r\n", at);
            if (end == std::string_view::npos) {
                if (!atEnd)
                    break; // the rest of the line comes with the next block
                end = all.size();
            } else if (all[end] == '\r' && end + 1 == all.size() && !atEnd) {
                // Taking it now would make the LF that opens the next block an empty line of its
                // own and put later line numbers one too high.
                break; // a CR that may be the first half of CR LF
            }
            handle(all.substr(at, end - at));
            // CR LF counts as one line end. After a last line without an end, this lands one past
            // the data, hence the min in the removal below.
            at = end + (all.substr(end, 2) == "\r\n" ? 2 : 1);
        }
        pending.remove(0, qsizetype(std::min(at, all.size())));
        // Complete lines are gone by now, so what is left is one line still waiting for its end.
        // The limit stops a file without line ends from piling up in memory.
        if (pending.size() > MaxLineBytes)
            fail(name, lineNumber + 1,
                 QStringLiteral("a line longer than %1 kB: not a .cube look")
                     .arg(MaxLineBytes >> 10));
    }
    if (!expected)
        fail(name, 0, QStringLiteral("no LUT_3D_SIZE or LUT_1D_SIZE line: not a .cube look"));
    // Surplus rows have already failed in the handler, so this catches a table that ends early.
    if (cube.Table.size() / 3 != expected)
        fail(name, lineNumber,
             QStringLiteral("table has %1 of %3 rows (the size is on line %2)")
                 .arg(cube.Table.size() / 3)
                 .arg(sizeLine)
                 .arg(expected));
    for (int i = 0; i < 3; ++i)
        if (!(cube.DomainMax[std::size_t(i)] > cube.DomainMin[std::size_t(i)]))
            fail(name, 0, QStringLiteral("DOMAIN_MAX must be above DOMAIN_MIN"));
    return cube;
}

// Places each input within its domain, holds it to 0…1 and scales it to table steps. A 1D table
// then interpolates each channel by itself; a 3D table weighs the eight lattice points around the
// colour. Needs a cube that has passed ParseCube, as the indices are not checked here.
std::array<double, 3> TCubeFile::Evaluate(double r, double g, double b) const
{
    const double in[3] = {r, g, b};
    std::array<double, 3> out{};
    if (Size1D) {
        for (int c = 0; c < 3; ++c) {
            const double t = std::clamp((in[c] - DomainMin[std::size_t(c)]) /
                                            (DomainMax[std::size_t(c)] - DomainMin[std::size_t(c)]),
                                        0.0, 1.0) *
                             (Size1D - 1);
            // Keeps the upper neighbour inside the table at the top of the domain: with 33 entries
            // t is 32, so i0 becomes 31 and f becomes 1, which selects entry 32 exactly.
            const int i0 = std::min(int(t), Size1D - 2);
            const double f = t - i0;
            const double a = Table[std::size_t(i0) * 3 + std::size_t(c)];
            const double z = Table[std::size_t(i0 + 1) * 3 + std::size_t(c)];
            out[std::size_t(c)] = std::clamp(a + (z - a) * f, 0.0, 1.0);
        }
        return out;
    }
    const int N = Size3D;
    int i0[3];
    double f[3];
    for (int c = 0; c < 3; ++c) {
        const double t = std::clamp((in[c] - DomainMin[std::size_t(c)]) /
                                        (DomainMax[std::size_t(c)] - DomainMin[std::size_t(c)]),
                                    0.0, 1.0) *
                         (N - 1);
        i0[c] = std::min(int(t), N - 2);
        f[c] = t - i0[c];
    }
    auto at = [&](int dr, int dg, int db, int c) {
        // Red varies fastest and blue slowest: with N = 33 the point (1, 2, 3) is row 1 + 33 · (2
        // + 33 · 3) = 3334.
        const std::size_t i =
            std::size_t(i0[0] + dr) +
            std::size_t(N) * (std::size_t(i0[1] + dg) + std::size_t(N) * std::size_t(i0[2] + db));
        return double(Table[i * 3 + std::size_t(c)]);
    };
    for (int c = 0; c < 3; ++c) {
        double v = 0;
        for (int k = 0; k < 8; ++k) {
            // The bits of k choose the corner: k = 5 is binary 101, so upper red, lower green,
            // upper blue. The eight weights add up to 1.
            const int dr = k & 1, dg = (k >> 1) & 1, db = k >> 2;
            v += at(dr, dg, db, c) * (dr ? f[0] : 1 - f[0]) * (dg ? f[1] : 1 - f[1]) *
                 (db ? f[2] : 1 - f[2]);
        }
        // Clamped after the sum, so table values outside 0…1 still pull on the blend between
        // lattice points.
        out[std::size_t(c)] = std::clamp(v, 0.0, 1.0);
    }
    return out;
}
