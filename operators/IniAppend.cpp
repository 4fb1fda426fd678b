/*
 * Decodes an operator file into UTF-16 text, builds the same text with one more section, and puts
 * the result in the old file's place. appendSection runs the whole path: decodeIni finds the
 * encoding and line end, appendedText refuses or adds the section, and encodeIni turns the text
 * back into bytes. Those bytes go to a temporary file, which readBack and recordValue test through
 * the plug-in's reader. The backup and the rename come after that test, so a refusal at any step
 * leaves the old file as it was.
 */
#include "operators/IniAppend.h"

#include "parvel/Operators.h"

#include <win32layer.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <iconv.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>

namespace operators {

namespace fs = std::filesystem;

namespace {

// One character of the reader's text size is kept for the closing NUL.
constexpr size_t kMaxValue = parvel::operatorTextSize - 1;
// The reader's buffer of section names: every name and its NUL, and the list's final NUL.
constexpr size_t kSectionNamesSize = 10000;

// Converts the whole input with a single iconv call. The result is false when the encoding pair is
// unknown, or when the input is malformed, is cut off inside a character, or holds a character
// that `to` lacks.
bool convert(const std::string& in, const char* to, const char* from, std::string& out) {
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) return false;
    // Four bytes for each input byte and 16 more leave room for the worst growth of the
    // conversions used here, so one call is enough: 3 input bytes get a buffer of 28.
    out.assign(in.size() * 4 + 16, '\0');
    char* src = const_cast<char*>(in.data());
    size_t srcLeft = in.size();
    char* dst = out.data();
    size_t dstLeft = out.size();
    size_t r = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
    iconv_close(cd);
    if (r == static_cast<size_t>(-1)) return false;
    // iconv counts dstLeft down to the unused room. Three ASCII letters turned into UTF-16LE leave
    // 22 of the 28 bytes, so 6 are kept.
    out.resize(out.size() - dstLeft);
    return true;
}

// Joins byte pairs from `start`, which skips the byte-order mark and must not exceed the size,
// because the subtraction is unsigned. An odd last byte has no partner and is left out. The bytes
// 2F 04 in little-endian order and 04 2F in big-endian order both give 0x042F.
std::u16string fromBytes16(const std::string& bytes, size_t start, bool little) {
    std::u16string out((bytes.size() - start) / 2, u'\0');
    for (size_t i = 0; i < out.size(); ++i) {
        auto lo = static_cast<unsigned char>(bytes[start + 2 * i + (little ? 0 : 1)]);
        auto hi = static_cast<unsigned char>(bytes[start + 2 * i + (little ? 1 : 0)]);
        out[i] = static_cast<char16_t>(lo | (hi << 8));
    }
    return out;
}

// Any well-formed UTF-8 text has a UTF-16 form, so the conversion serves as the test and its
// output is dropped. Empty input passes.
bool validUtf8(const std::string& s) {
    std::string ignored;
    return convert(s, "UTF-16LE", "UTF-8", ignored);
}

// Line ends are not blanks here: sectionNames has cut them off before it trims, and appendedText
// refuses a name that holds one.
bool isBlank(char16_t c) {
    return c == u' ' || c == u'\t' || c == u'\v' || c == u'\f';
}

std::u16string trim(std::u16string s) {
    while (!s.empty() && isBlank(s.front())) s.erase(0, 1);
    while (!s.empty() && isBlank(s.back())) s.pop_back();
    return s;
}

// Section names compare without regard to letter case, as the reader compares them.
std::u16string folded(std::u16string s) {
    // The capitals 0x410 to 0x42F lie 0x20 below their small letters, but 0x401 is outside that
    // run and needs its own case. Letters of other alphabets stay unchanged and so compare
    // exactly.
    for (char16_t& c : s) {
        if (c >= u'A' && c <= u'Z')
            c = static_cast<char16_t>(c + 32);
        else if (c >= 0x410 && c <= 0x42F)
            c = static_cast<char16_t>(c + 0x20);
        else if (c == 0x401)
            c = 0x451;
    }
    return s;
}

// How a value must be written so that the reader, which trims blanks and drops one pair of
// matching quotes, hands back exactly this text.
std::u16string written(const std::u16string& value) {
    // A value of "abc" with its quotes gets a second pair around it, and the reader drops only the
    // outer one. A lone quote character is no pair, hence the size test.
    bool blankEnds = !value.empty() && (isBlank(value.front()) || isBlank(value.back()));
    bool quoted = value.size() >= 2 && (value.front() == u'"' || value.front() == u'\'') &&
                  value.back() == value.front();
    return blankEnds || quoted ? u"\"" + value + u"\"" : value;
}

// An empty file gives an empty string with `ok` true, while `ok` false means the file could not be
// opened, so the caller can tell the two apart.
std::string readAll(const fs::path& file, bool& ok) {
    std::ifstream in(file, std::ios::binary);
    ok = static_cast<bool>(in);
    std::ostringstream buffer;
    if (ok) buffer << in.rdbuf();
    return buffer.str();
}

// The plug-in's reader on `path`: the record of the last section, and how many it read.
struct ReadBack {
    int count = 0;
    std::unique_ptr<parvel::SmsOperator> last;
};

// The appended section is the last of the file, so the last record is the one to compare, and the
// count shows whether the reader took it at all.
ReadBack readBack(const fs::path& path) {
    ReadBack result;
    parvel::OperatorList list{};
    std::u16string wide = win32::widen(path.string());
    parvel::readOperatorFile(reinterpret_cast<const WCHAR*>(wide.c_str()), list, nullptr);
    result.count = list.count;
    if (list.count > 0) {
        // The record is copied before the list is cleared, since it must outlive the list.
        result.last = std::make_unique<parvel::SmsOperator>(*list.entries[list.count - 1]);
    }
    list.clear();
    return result;
}

// The key's value in the record, as text, for comparing with what was meant.
bool recordValue(const parvel::SmsOperator& op, const std::string& key, std::u16string& value) {
    auto text = [&](const WCHAR* field) { value = reinterpret_cast<const char16_t*>(field); };
    // Numbers become plain decimal text, so a written 7 compares equal, while 07 would come back
    // as 7 and be refused by the caller.
    auto number = [&](int n) { value = win32::widen(std::to_string(n)); };
    if (key == "name")
        text(op.name);
    else if (key == "phoneNums")
        text(op.phoneNums);
    else if (key == "url")
        text(op.url);
    else if (key == "refreshAfterSend")
        number(op.refreshAfterSend);
    else if (key == "buttonName")
        text(op.buttonName);
    else if (key == "buttonText")
        text(op.buttonText);
    else if (key == "buttonType")
        number(op.buttonType);
    else if (key == "picName")
        text(op.picName);
    else if (key == "codeFieldName")
        text(op.codeFieldName);
    else if (key == "combineFormula")
        text(op.combineFormula);
    else if (key == "phoneFieldName")
        text(op.phoneFieldName);
    else if (key == "textFieldName")
        text(op.textFieldName);
    else if (key == "maxChars")
        number(op.maxChars);
    else if (key == "translitFieldName")
        text(op.translitFieldName);
    else if (key == "boxEnablesTranslit")
        number(op.boxEnablesTranslit);
    else if (key == "picCodeFieldName")
        text(op.picCodeFieldName);
    else if (key == "successStr")
        text(op.successStr);
    else
        return false;
    return true;
}

}  // namespace

const char* encodingName(IniEncoding encoding) {
    switch (encoding) {
        case IniEncoding::Utf8:
            return "UTF-8";
        case IniEncoding::Utf8Bom:
            return "UTF-8 with a byte-order mark";
        case IniEncoding::Utf16Le:
            return "UTF-16 (little-endian)";
        case IniEncoding::Utf16Be:
            return "UTF-16 (big-endian)";
        case IniEncoding::Cp1251:
            return "windows-1251";
    }
    return "?";
}

// The marks are tested before plain UTF-8, because EF BB BF is itself valid UTF-8 and would
// otherwise stay in the text as a character. Bytes without a mark that are not valid UTF-8 are
// taken as windows-1251. A file that is empty or holds only ASCII counts as UTF-8, and a section
// added to it is written so.
IniText decodeIni(const std::string& bytes) {
    IniText t;
    auto byte = [&](size_t i) { return static_cast<unsigned char>(bytes[i]); };
    if (bytes.size() >= 2 && byte(0) == 0xFF && byte(1) == 0xFE) {
        t.encoding = IniEncoding::Utf16Le;
        t.text = fromBytes16(bytes, 2, true);
    } else if (bytes.size() >= 2 && byte(0) == 0xFE && byte(1) == 0xFF) {
        t.encoding = IniEncoding::Utf16Be;
        t.text = fromBytes16(bytes, 2, false);
    } else if (bytes.size() >= 3 && byte(0) == 0xEF && byte(1) == 0xBB && byte(2) == 0xBF) {
        t.encoding = IniEncoding::Utf8Bom;
        t.text = win32::widen(bytes.substr(3));
    } else if (validUtf8(bytes)) {
        t.encoding = IniEncoding::Utf8;
        t.text = win32::widen(bytes);
    } else {
        t.encoding = IniEncoding::Cp1251;
        std::string utf8;
        convert(bytes, "UTF-8", "WINDOWS-1251", utf8);
        t.text = win32::widen(utf8);
    }
    // Whichever line end comes first decides. In "a\r\nb" the CR at 1 comes before the LF at 2 and
    // is followed by it, which gives "\r\n"; "a\nb\r" keeps the default "\n", as does a text with
    // no line end.
    size_t lf = t.text.find(u'\n');
    size_t cr = t.text.find(u'\r');
    if (cr != std::u16string::npos && (lf == std::u16string::npos || cr < lf)) {
        t.lineEnd = cr + 1 < t.text.size() && t.text[cr + 1] == u'\n' ? u"\r\n" : u"\r";
    }
    return t;
}

bool encodeIni(const std::u16string& text, IniEncoding encoding, std::string& bytes) {
    bytes.clear();
    switch (encoding) {
        case IniEncoding::Utf16Le:
        case IniEncoding::Utf16Be: {
            bool little = encoding == IniEncoding::Utf16Le;
            // decodeIni took the mark off the text, so it has to be put back here, or the next
            // reading would not recognise the encoding.
            bytes = little ? "\xFF\xFE" : "\xFE\xFF";
            for (char16_t c : text) {
                char lo = static_cast<char>(c & 0xFF), hi = static_cast<char>(c >> 8);
                bytes += little ? lo : hi;
                bytes += little ? hi : lo;
            }
            return true;
        }
        case IniEncoding::Utf8:
            bytes = win32::narrow(text);
            return true;
        case IniEncoding::Utf8Bom:
            bytes = "\xEF\xBB\xBF" + win32::narrow(text);
            return true;
        case IniEncoding::Cp1251:
            // The text goes through UTF-8 because convert works on byte strings. Of the five
            // encodings this is the one that can refuse a text.
            return convert(win32::narrow(text), "WINDOWS-1251", "UTF-8", bytes);
    }
    return false;
}

// CR, LF and NUL each end a line, so a CR LF pair merely yields an empty line that is skipped.
// Repeated names are kept, which makes the size of the result the number of headers in the text.
std::vector<std::u16string> sectionNames(const std::u16string& text) {
    std::vector<std::u16string> names;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = at;
        while (end < text.size() && text[end] != u'\n' && text[end] != u'\r' && text[end] != 0)
            ++end;
        std::u16string line = trim(text.substr(at, end - at));
        at = end + 1;
        if (line.empty() || line.front() != u'[') continue;
        // The last bracket of the line closes the name, and what follows it is ignored. In "[ abc
        // ]" the bracket is at 6, so the 5 characters from 1 are taken and trimmed to "abc".
        size_t close = line.rfind(u']');
        if (close == std::u16string::npos) continue;
        names.push_back(trim(line.substr(1, close - 1)));
    }
    return names;
}

// `result` is assigned only after every check has passed; on false the caller gets `why` alone.
bool appendedText(const IniText& file, const SectionToAdd& section, std::u16string& result,
                  std::string& why) {
    std::vector<std::u16string> names = sectionNames(file.text);
    if (names.size() >= static_cast<size_t>(parvel::maxOperators)) {
        why = "the file holds " + std::to_string(names.size()) +
              " sections already and the plug-in reads only the first " +
              std::to_string(parvel::maxOperators) +
              ": a new section would never show. Remove one it no longer needs first.";
        return false;
    }
    const std::u16string name = win32::widen(section.name);
    // Starts with the list's final NUL, the new name and its NUL; the loop adds the old names.
    // With "a" and "bcd" in the file and "xy" to add, this is 4, then 6, then 10.
    size_t listSize = 1 + name.size() + 1;
    for (const auto& n : names) {
        listSize += n.size() + 1;
        if (folded(n) == folded(name)) {
            why = "the file has a section [" + section.name + "] already";
            return false;
        }
    }
    if (listSize > kSectionNamesSize) {
        why =
            "the file's section names are too long all together for the plug-in to list one "
            "more";
        return false;
    }
    // Outer blanks are refused because the name would be read back trimmed and so differ from the
    // one asked for.
    if (name.empty() || name.find_first_of(u"[]\r\n;=") != std::u16string::npos ||
        name != trim(name)) {
        why = "the section name \"" + section.name + "\" cannot be written";
        return false;
    }
    std::u16string add;
    const std::u16string& end = file.lineEnd;
    add += u"[" + name + u"]" + end;
    for (const auto& [key, value] : section.keys) {
        std::u16string v = win32::widen(value);
        if (v.find_first_of(u"\r\n", 0) != std::u16string::npos ||
            v.find(u'\0') != std::u16string::npos) {
            why = key + " holds a line break, which a value cannot";
            return false;
        }
        if (v.size() > kMaxValue) {
            why = key + " is " + std::to_string(v.size()) +
                  " characters long; the plug-in reads only " + std::to_string(kMaxValue);
            return false;
        }
        add += win32::widen(key) + u"=" + written(v) + end;
    }
    result = file.text;
    // The file's last line may lack its end, and the new header would then stick to it. The next
    // step adds an empty line between old and new: "a=1" becomes "a=1\n\n[name]\n". An empty file
    // starts with the header at once.
    if (!result.empty() && result.back() != u'\n' && result.back() != u'\r') result += end;
    if (!result.empty()) result += end;
    result += add;
    return true;
}

// `ok` turns true only after the rename; each earlier return leaves it false with the reason in
// `message`.
AppendOutcome appendSection(const fs::path& file, const SectionToAdd& section) {
    AppendOutcome outcome;
    std::error_code ec;
    // A link (the installed file is one) is followed: its target is what the plug-in reads.
    fs::path target = fs::exists(file, ec) ? fs::canonical(file, ec) : fs::absolute(file, ec);
    if (ec) {
        outcome.message = "cannot reach " + file.string() + ": " + ec.message();
        return outcome;
    }
    outcome.written = target;
    const bool exists = fs::exists(target, ec);
    // For a new file the defaults stand: no text, UTF-8 and "\n".
    IniText text;
    if (exists) {
        if (!fs::is_regular_file(target, ec)) {
            outcome.message = target.string() + " is not a regular file";
            return outcome;
        }
        // No write permission at all is the owner's wish even where the system would let
        // the super-user through.
        struct stat st {};
        bool noWriteBits =
            stat(target.c_str(), &st) == 0 && (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
        // The rename needs write permission on the folder alone, so without this test a read-only
        // file would be replaced all the same.
        if (noWriteBits || access(target.c_str(), W_OK) != 0) {
            outcome.message = target.string() + " is read-only; nothing was written";
            return outcome;
        }
        bool ok = false;
        std::string bytes = readAll(target, ok);
        if (!ok) {
            outcome.message = "cannot read " + target.string();
            return outcome;
        }
        text = decodeIni(bytes);
    } else if (!fs::is_directory(target.parent_path(), ec)) {
        outcome.message = "the folder " + target.parent_path().string() + " does not exist";
        return outcome;
    }
    outcome.encoding = text.encoding;

    std::u16string result;
    std::string why;
    if (!appendedText(text, section, result, why)) {
        outcome.message = "cannot add the section: " + why + "; nothing was written";
        return outcome;
    }
    std::string bytes;
    if (!encodeIni(result, text.encoding, bytes)) {
        outcome.message = std::string("the file is ") + encodingName(text.encoding) +
                          " and cannot hold every character of the section; nothing was written";
        return outcome;
    }

    // The new text goes into a file of its own first; the plug-in's reader must find the
    // section in it exactly as meant before it replaces the old file.
    fs::path temporary = target;
    // The temporary file lies beside the target because a rename cannot cross file systems, and
    // the process number keeps two running processes apart.
    temporary += ".learn-" + std::to_string(getpid());
    {
        // O_EXCL makes the call fail on a name that exists already instead of writing into that
        // file.
        int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0) {
            outcome.message = "cannot write beside " + target.string() + ": " +
                              std::strerror(errno) + "; nothing was written";
            return outcome;
        }
        // A partial write counts as a failure. The data is forced to disk before the rename, so
        // that a crash cannot leave the new name on a file without its content.
        bool ok = write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()) &&
                  fsync(fd) == 0;
        // close stands first in the condition, so the descriptor is released even when writing
        // failed.
        ok = close(fd) == 0 && ok;
        if (!ok) {
            fs::remove(temporary, ec);
            outcome.message = "cannot write beside " + target.string() + "; nothing was written";
            return outcome;
        }
    }
    // Callers build the message before the call, so an error text taken from `ec` is complete
    // before the removal here overwrites it.
    auto discard = [&](std::string message) {
        fs::remove(temporary, ec);
        outcome.message = std::move(message);
        return outcome;
    };
    // Both counts come from the same reader, so sections it does not accept are missing from both.
    // With 3 before there must be 4 after; a new file starts from 0.
    const int before = exists ? readBack(target).count : 0;
    ReadBack after = readBack(temporary);
    if (after.count != before + 1 || !after.last) {
        return discard("the plug-in would not read the new section (it read " +
                       std::to_string(after.count) + " sections, not " +
                       std::to_string(before + 1) + "); nothing was written");
    }
    for (const auto& [key, value] : section.keys) {
        std::u16string got;
        // A key that has no field in the record cannot be compared and is passed over.
        if (!recordValue(*after.last, key, got)) continue;
        std::u16string meant = win32::widen(value);
        // These two are compared as flags: "0" must come back as 0, and any other text as 1.
        if (key == "refreshAfterSend" || key == "boxEnablesTranslit") {
            meant = value == "0" ? u"0" : u"1";
        }
        if (got != meant) {
            return discard("the plug-in would read " + key + " as \"" + win32::narrow(got) +
                           "\", not \"" + value + "\"; nothing was written");
        }
    }

    if (exists) {
        outcome.backup = target;
        outcome.backup += ".bak";
        // A copy, not a move, keeps the target in place should a later step fail. A backup from an
        // earlier run is overwritten.
        fs::copy_file(target, outcome.backup, fs::copy_options::overwrite_existing, ec);
        if (ec) {
            return discard("cannot make the backup " + outcome.backup.string() + ": " +
                           ec.message() + "; nothing was written");
        }
        // The temporary file was created with its own mode, so it takes over the old one;
        // otherwise a file private to its owner could become readable by others.
        fs::permissions(temporary, fs::status(target).permissions(), ec);
    }
    // The rename swaps the file in one step, so a program opening it gets either the old text or
    // the whole new one.
    fs::rename(temporary, target, ec);
    if (ec) return discard("cannot replace " + target.string() + ": " + ec.message());
    outcome.ok = true;
    return outcome;
}

}  // namespace operators
