// The library's classes and modules beyond files and memory: Dictionary, text encodings,
// text streams, the special folders, Random, and EndOfLine.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <unordered_map>
#include <vector>

#include "colors.h"
#include "library.h"
#include "members.h"
#include "text.h"

namespace studio::language {

namespace {

namespace fs = std::filesystem;

// Backs the Dictionary, Random, text stream and text encoding objects with native data, and the
// Encodings, EndOfLine and SpecialFolder modules with plain functions. Constructors and shared
// functions make the data objects; later calls cast Self back to the expected type, so a function
// must be listed only under a class whose objects hold that data. The member tables tie
// declarations to functions, and LibraryRows picks a table by class kind. Streams and texts carry
// an encoding as a number, which EncodingObject turns into the run's one object for it when the
// program asks for one.
constexpr LibraryClass kLibraryClasses[] = {
    {"TextEncoding", ClassKind::TextEncoding},       {"TextInputStream", ClassKind::TextInputStream},
    {"TextOutputStream", ClassKind::TextOutputStream}, {"Dictionary", ClassKind::Dictionary},
    {"Date", ClassKind::Date},                         {"Random", ClassKind::Random},
    {"Encodings", ClassKind::Encodings},               {"SpecialFolder", ClassKind::SpecialFolder},
    {"EndOfLine", ClassKind::EndOfLine},               {"Color", ClassKind::Color},
};

// Text encodings.

struct EncodingData : NativeData {
    // Holds nothing but the number. EncodingObject makes these and keeps one per encoding, so that
    // identity and encoding agree within a run.
    EncodingData(const ClassType* klass_, uint32_t encoding_) : NativeData(klass_), encoding(encoding_) {}
    uint32_t encoding;
};

// Ties an encoding's number to the name InternetName reports for it.
struct KnownEncoding {
    const char* member;  // of Encodings
    const char* internet_name;
    uint32_t encoding;
};
constexpr KnownEncoding kEncodings[] = {
    {"UTF8", "UTF-8", kEncodingUTF8},
    {"UTF16", "UTF-16", kEncodingUTF16},
    {"UTF32", "UTF-32", kEncodingUTF32},
    {"ASCII", "US-ASCII", kEncodingASCII},
    {"WindowsLatin1", "windows-1252", kEncodingWindowsLatin1},
    {"MacRoman", "macintosh", kEncodingMacRoman},
};

// Casts without a check, so it belongs only in functions listed for TextEncoding, where Self is an
// EncodingData.
uint32_t EncodingOfSelf(const Call& call) { return static_cast<const EncodingData*>(call.Self())->encoding; }

void InternetName(Call& call) {
    const uint32_t encoding = EncodingOfSelf(call);
    for (const KnownEncoding& known : kEncodings)
        if (known.encoding == encoding) return call.ReturnText(known.internet_name);
    // An encoding that is not in kEncodings has an empty name rather than raising an error.
    call.ReturnText("");
}
void EncodingCode(Call& call) { call.ReturnInteger(static_cast<int32_t>(EncodingOfSelf(call))); }
// Compares the numbers, not the objects. Nil counts as kEncodingNone here.
void EncodingEquals(Call& call) { call.ReturnBoolean(EncodingOf(call.Object(0)) == EncodingOfSelf(call)); }

// One instance per encoding, so that each member of Encodings has a plain function for its row
// without a lookup by name.
template <uint32_t encoding>
void Encodings(Call& call) {
    call.ReturnManaged(EncodingObject(call.runtime, encoding));
}

// EndOfLine and the special folders.

void Windows(Call& call) { call.ReturnText("\r\n"); }
void Unix(Call& call) { call.ReturnText("\n"); }
void Macintosh(Call& call) { call.ReturnText("\r"); }

void Temporary(Call& call) {
    // The overload with an error code keeps a failure from leaving as a C++ exception; it is
    // raised as the language's own IOException instead, which a program can handle.
    std::error_code error;
    fs::path folder = fs::temp_directory_path(error);
    if (error) call.Raise("IOException", "there is no temporary folder: " + error.message());
    call.ReturnManaged(NewFolderItemFor(call.runtime, folder.string()));
}
void CurrentWorkingDirectory(Call& call) {
    std::error_code error;
    fs::path folder = fs::current_path(error);
    if (error) call.Raise("IOException", "there is no working folder: " + error.message());
    call.ReturnManaged(NewFolderItemFor(call.runtime, folder.string()));
}

// Dictionary: keys and values of any type, kept in the order they were added. Keys are equal
// as the language compares their values: numbers by value, text without regard to case,
// objects by identity.

struct DictionaryData : NativeData {
    explicit DictionaryData(const ClassType* klass_) : NativeData(klass_) {}
    ~DictionaryData() override {
        // The dictionary owns one reference to each key and each value, so both go back here. Nil
        // is stored as null and is passed to Release like the rest.
        for (const Entry& entry : entries) {
            Release(entry.key);
            Release(entry.value);
        }
    }
    struct Entry {
        Managed* key;  // a late-bound value, one reference; null for Nil
        Managed* value;
    };
    // Holds the order the program sees; the index holds positions in this vector. Adding, removing
    // or clearing entries has to change both.
    std::vector<Entry> entries;
    std::unordered_map<std::string, size_t> index;  // by KeyOf
};

// A key as the text it is found by: its kind, then its value.
std::string KeyOf(const Managed* key) {
    // The first character keeps kinds apart, so the text "1" ("s1") never meets the number 1 ("n"
    // and eight bytes), and Nil's "0" matches no other kind's prefix.
    if (!key) return "0";
    const auto& value = *static_cast<const DynamicData*>(key);
    const Type& type = value.type;
    auto bits = [](const void* data, size_t size) { return std::string(static_cast<const char*>(data), size); };
    if (type.IsNumber()) {
        // An Integer is widened to a Double before its bytes are taken, so 1 and 1.0 give the same
        // key. A 32-bit Integer fits a Double exactly, so two different Integers cannot fall
        // together.
        double number = type.Is(Kind::Integer) ? value.value.integer : value.value.number;
        // The two zeros compare equal but differ in their sign bit, and the key is made from the
        // bits. Assigning 0 leaves one form.
        if (number == 0) number = 0;  // -0 is 0
        return "n" + bits(&number, sizeof number);
    }
    switch (type.kind) {
    // Only the lowered bytes enter the key; the text's encoding does not. "Name" and "NAME"
    // therefore share an entry.
    case Kind::String: return "s" + LowerCopy(ViewOf(value.value.managed).bytes);
    case Kind::Boolean: return value.value.integer ? "t" : "f";
    case Kind::Color: return "c" + bits(&value.value.integer, sizeof value.value.integer);
    case Kind::Ptr: return "p" + bits(&value.value.pointer, sizeof value.value.pointer);
    // Objects are told apart by address. The reference the dictionary holds on its key keeps that
    // object alive, so the address cannot pass to another object while the entry exists.
    default: return "o" + bits(&value.value.managed, sizeof value.value.managed);
    }
}

DictionaryData& DictionaryOf(const Call& call) { return *static_cast<DictionaryData*>(call.Self()); }

// The entry of the key, or null.
DictionaryData::Entry* Find(DictionaryData& dictionary, const Managed* key) {
    // The pointer returned leads into the entries vector, so it holds only until an entry is added
    // or removed.
    auto found = dictionary.index.find(KeyOf(key));
    return found == dictionary.index.end() ? nullptr : &dictionary.entries[found->second];
}

// A key in a message: text in quotes, numbers and the like as Str writes them, an object by
// its class.
std::string KeyText(const Managed* key) {
    if (!key) return "Nil";
    const auto& value = *static_cast<const DynamicData*>(key);
    switch (value.type.kind) {
    // Cut to a limited length through Printable, so that a long key does not flood the message.
    case Kind::String: return "\"" + Printable(ViewOf(value.value.managed).bytes, 60) + "\"";
    case Kind::Integer: return FormatInteger(value.value.integer);
    case Kind::Double: return FormatDouble(value.value.number);
    case Kind::Boolean: return value.value.integer ? "True" : "False";
    case Kind::Color: return ColorText(value.value.integer);
    default: {
        Type type = value.type;
        // The declared type of a late-bound value may be broader than the object in it, so the
        // message names the object's own class. A null object keeps the declared type.
        if (type.IsObject() && value.value.managed) type.klass = static_cast<const ObjectData*>(value.value.managed)->klass;
        return Described(type);
    }
    }
}

// The new object's first reference passes straight to the caller through ReturnManaged.
void NewDictionary(Call& call) { call.ReturnManaged(new DictionaryData(call.site.klass)); }

void DictionaryValue(Call& call) {
    DictionaryData::Entry* entry = Find(DictionaryOf(call), call.Object(0));
    // RaiseAt does not come back; the lines after it rely on the entry being there.
    if (!entry)
        call.RaiseAt(0, "KeyNotFoundException",
                     "the dictionary has no key " + KeyText(call.Object(0)));
    // The dictionary keeps its reference and the caller gets one of its own, so the value outlives
    // a later Remove or Clear.
    Retain(entry->value);
    call.ReturnManaged(entry->value);
}

// d.Value(key) = value: the key's value replaced, or a new entry at the end.
void DictionarySetValue(Call& call) {
    DictionaryData& dictionary = DictionaryOf(call);
    Managed* value = call.Object(1);
    // Taken before the old value is released, so that setting a key to the value it already has
    // cannot drop the last reference in between.
    Retain(value);
    if (DictionaryData::Entry* entry = Find(dictionary, call.Object(0))) {
        // Only the value changes. The entry keeps its place and its first key: after "Name" is
        // added, setting "NAME" still lists "Name" in Keys.
        Release(entry->value);
        entry->value = value;
        return;
    }
    Managed* key = call.Object(0);
    Retain(key);
    dictionary.entries.push_back({key, value});
    // The index is written after the push, so the new entry's position is the size less one: the
    // first entry gets 0.
    dictionary.index.emplace(KeyOf(key), dictionary.entries.size() - 1);
}

void DictionaryLookup(Call& call) {
    DictionaryData::Entry* entry = Find(DictionaryOf(call), call.Object(0));
    // The default is returned but not stored, so a Lookup never adds a key. A key whose value is
    // Nil counts as found and gives Nil, not the default.
    Managed* value = entry ? entry->value : call.Object(1);
    Retain(value);
    call.ReturnManaged(value);
}

void DictionaryHasKey(Call& call) { call.ReturnBoolean(Find(DictionaryOf(call), call.Object(0)) != nullptr); }
void DictionaryCount(Call& call) { call.ReturnInteger(static_cast<int32_t>(DictionaryOf(call).entries.size())); }

void DictionaryRemove(Call& call) {
    DictionaryData& dictionary = DictionaryOf(call);
    auto found = dictionary.index.find(KeyOf(call.Object(0)));
    if (found == dictionary.index.end())
        call.RaiseAt(0, "KeyNotFoundException",
                     "the dictionary has no key " + KeyText(call.Object(0)));
    const size_t at = found->second;
    dictionary.index.erase(found);
    call.runtime.Charge(dictionary.entries.size() - at, call.site.at);
    Release(dictionary.entries[at].key);
    Release(dictionary.entries[at].value);
    dictionary.entries.erase(dictionary.entries.begin() + static_cast<std::ptrdiff_t>(at));
    // Erasing from the vector moves the later entries down by one, so their positions in the index
    // must follow. With a, b, c at 0, 1, 2, removing b leaves a at 0 and moves c to 1.
    for (auto& [key, index] : dictionary.index)
        if (index > at) --index;
}

void DictionaryClear(Call& call) {
    DictionaryData& dictionary = DictionaryOf(call);
    // Charged before anything is released, so a run stopped by the charge leaves the dictionary
    // whole.
    call.runtime.Charge(dictionary.entries.size(), call.site.at);
    for (const DictionaryData::Entry& entry : dictionary.entries) {
        Release(entry.key);
        Release(entry.value);
    }
    dictionary.entries.clear();
    dictionary.index.clear();
}

// Keys or Values: a new array of Variants, in the order the keys were added.
void DictionaryItems(const Call& call, Managed* DictionaryData::Entry::*part) {
    const DictionaryData& dictionary = DictionaryOf(call);
    call.runtime.Charge(dictionary.entries.size(), call.site.at);
    auto* array = new ArrayData(Type::Of(Kind::Dynamic));
    array->items.reserve(dictionary.entries.size());
    for (const DictionaryData::Entry& entry : dictionary.entries) {
        Slot item;
        item.wide = 0;
        item.managed = entry.*part;
        // The array holds references of its own, so it is a snapshot that later changes to the
        // dictionary's entries do not touch.
        Retain(item.managed);
        array->items.push_back(item);
    }
    call.ReturnManaged(array);
}
void DictionaryKeys(Call& call) { DictionaryItems(call, &DictionaryData::Entry::key); }
void DictionaryValues(Call& call) { DictionaryItems(call, &DictionaryData::Entry::value); }

// Text streams: lines of text in an encoding (UTF-8 unless set), which ReadLine and ReadAll
// give their text in and Write converts what it writes to.

struct TextStreamData : FileStreamData {
    using FileStreamData::FileStreamData;
    // A label for what is read and a target for what is written. Changing it midway affects later
    // calls only; bytes already read or written stay as they are.
    uint32_t encoding = kEncodingUTF8;
    // Used by WriteLine alone; ReadLine accepts all three line ends whatever this says.
    std::string delimiter = PlatformEndOfLine();
};

// For calls that need the file itself. The getters and setters for Encoding and Delimiter cast
// Self directly instead, as they touch only the object's own fields.
TextStreamData& OpenText(const Call& call) { return static_cast<TextStreamData&>(OpenFileStream(call)); }

void OpenTextStream(Call& call, ClassKind kind, const char* mode, const char* doing) {
    std::string path = FolderItemPath(call, 0);
    std::error_code error;
    // Asked first because on some systems fopen opens a folder for reading without complaint and
    // only the reads fail. If the question itself fails the answer is false, and fopen below
    // reports the reason.
    if (fs::is_directory(fs::path(path), error)) call.Raise("IOException", std::string("cannot ") + doing + " '" + path + "': it is a folder");
    std::FILE* file = std::fopen(path.c_str(), mode);
    if (!file) call.Raise("IOException", std::string("cannot ") + doing + " '" + path + "': " + SystemReason());
    call.ReturnManaged(new TextStreamData(call.runtime.classes().Of(kind), file, path));
}
// The modes are binary, so the C library leaves line ends alone; in text mode on Windows a "\r\n"
// would be written as "\r\r\n". Create empties an existing file, while Append keeps it and writes
// at its end.
void TextInputOpen(Call& call) { OpenTextStream(call, ClassKind::TextInputStream, "rb", "open"); }
void TextOutputCreate(Call& call) { OpenTextStream(call, ClassKind::TextOutputStream, "wb", "create"); }
void TextOutputAppend(Call& call) { OpenTextStream(call, ClassKind::TextOutputStream, "ab", "append to"); }

// The C read functions stop the same way at the end of the file and at an error; ferror tells the
// two apart. It is called after reading and before the text is returned.
void CheckRead(const Call& call, const TextStreamData& stream) {
    if (std::ferror(stream.file)) call.Raise("IOException", "cannot read '" + stream.path + "': " + SystemReason());
}

// One line, without its end: LF, CR LF or CR.
void ReadLine(Call& call) {
    TextStreamData& stream = OpenText(call);
    std::string line;
    for (int c; (c = std::fgetc(stream.file)) != EOF;) {
        if (c == '\n') break;
        if (c == '\r') {
            // After a CR the next byte decides: an LF belongs to the same line end and is dropped,
            // anything else goes back for the next read. "a\r\nb" and "a\rb" both give "a", then
            // "b".
            int next = std::fgetc(stream.file);
            if (next != '\n' && next != EOF) std::ungetc(next, stream.file);
            break;
        }
        line += static_cast<char>(c);
    }
    CheckRead(call, stream);
    call.runtime.ChargeBytes(line.size(), call.site.at);
    // An empty line and a read at the end of the file both give an empty text, so a program has to
    // ask EOF to tell them apart.
    call.ReturnText(std::move(line), stream.encoding);
}

void ReadAll(Call& call) {
    TextStreamData& stream = OpenText(call);
    std::string text;
    char buffer[65536];
    for (size_t read; (read = std::fread(buffer, 1, sizeof buffer, stream.file)) > 0;) {
        // Charged block by block as the file is read, so a run with a limit can stop in the middle
        // of a huge file instead of after loading it all.
        call.runtime.ChargeBytes(read, call.site.at);
        text.append(buffer, read);
    }
    CheckRead(call, stream);
    call.ReturnText(std::move(text), stream.encoding);
}

void TextEOF(Call& call) {
    TextStreamData& stream = OpenText(call);
    // C's feof turns true only after a read has failed, so one byte is read ahead and put back.
    // This way EOF is true right after the last byte has been read.
    int c = std::fgetc(stream.file);
    if (c != EOF) std::ungetc(c, stream.file);
    call.ReturnBoolean(c == EOF);
}


void WriteText(const Call& call, TextStreamData& stream, TextView text) {
    call.runtime.ChargeBytes(text.bytes.size(), call.site.at);
    std::string converted(text.bytes);
    // Bytes are converted only when both encodings are known and differ; otherwise they go out as
    // they are. The conversion comes before the write, so a text that cannot be converted leaves
    // nothing of itself in the file.
    if (text.encoding != kEncodingNone && text.encoding != stream.encoding && stream.encoding != kEncodingNone) {
        std::optional<std::string> in_stream = ConvertText(text.bytes, text.encoding, stream.encoding);
        if (!in_stream) call.Raise("IOException", "the text has characters the stream's encoding cannot hold");
        converted = std::move(*in_stream);
    }
    if (std::fwrite(converted.data(), 1, converted.size(), stream.file) != converted.size())
        call.Raise("IOException", "cannot write '" + stream.path + "': " + SystemReason());
}

void Write(Call& call) { WriteText(call, OpenText(call), call.Text(0)); }
void WriteLine(Call& call) {
    TextStreamData& stream = OpenText(call);
    WriteText(call, stream, call.Text(0));
    // The delimiter goes through the same conversion as the text, marked as UTF-8, so in a UTF-16
    // stream the line end is written as UTF-16 too.
    WriteText(call, stream, {stream.delimiter, kEncodingUTF8});
}

void StreamEncodingGet(Call& call) {
    auto& stream = *static_cast<TextStreamData*>(call.Self());
    // A stream set to Nil holds kEncodingNone and gives Nil back.
    call.ReturnManaged(stream.encoding == kEncodingNone ? nullptr : EncodingObject(call.runtime, stream.encoding));
}
void StreamEncodingSet(Call& call) { static_cast<TextStreamData*>(call.Self())->encoding = EncodingOf(call.Object(0)); }
void DelimiterGet(Call& call) { call.ReturnText(static_cast<TextStreamData*>(call.Self())->delimiter); }
void DelimiterSet(Call& call) { static_cast<TextStreamData*>(call.Self())->delimiter = std::string(call.Text(0).bytes); }

// Random: numbers from a seed, the same on every platform.

struct RandomData : NativeData {
    // Each Random object has its own generator, so drawing from one does not disturb the sequence
    // of another, or of Rnd.
    RandomData(const ClassType* klass_, uint32_t seed) : NativeData(klass_), generator(seed) {}
    Generator generator;
};

Generator& GeneratorOf(const Call& call) { return static_cast<RandomData*>(call.Self())->generator; }

void NewRandom(Call& call) { call.ReturnManaged(new RandomData(call.site.klass, FreshSeed())); }
// The seed is unsigned inside and an Integer in the language, with the same 32 bits: Seed = -1 is
// kept as 4294967295 and reads back as -1. Setting a seed restarts the sequence, even when it is
// the same seed.
void SeedGet(Call& call) { call.ReturnInteger(static_cast<int32_t>(GeneratorOf(call).seed())); }
void SeedSet(Call& call) { GeneratorOf(call).Seed(static_cast<uint32_t>(call.Integer(0))); }
void Number(Call& call) { call.ReturnNumber(GeneratorOf(call).Number()); }
void InRange(Call& call) {
    const int32_t low = call.Integer(0), high = call.Integer(1);
    // Generator::InRange needs high >= low, which is checked here. Equal bounds are allowed and
    // give that one number.
    if (high < low)
        call.RaiseAt(1, "OutOfBoundsException", "InRange(" + std::to_string(low) + ", " + std::to_string(high) + ") has no numbers");
    call.ReturnInteger(GeneratorOf(call).InRange(low, high));
}
void LessThan(Call& call) {
    const int32_t count = call.Integer(0);
    if (count < 1) call.RaiseAt(0, "OutOfBoundsException", "LessThan(" + std::to_string(count) + ") has no numbers");
    // The upper bound is left out, so LessThan(6) gives 0 to 5 and LessThan(1) gives 0. The check
    // above keeps count - 1 from falling below 0.
    call.ReturnInteger(GeneratorOf(call).InRange(0, count - 1));
}
// Normally distributed, mean 0 and deviation 1 (Box and Muller's transform).
void Gaussian(Call& call) {
    Generator& generator = GeneratorOf(call);
    // Number can be 0 but never 1, so 1 - Number lies above 0 and up to 1, and the logarithm stays
    // finite. The two draws are made in this order, which a fixed seed needs to repeat its
    // results; each call uses up two numbers.
    const double u = 1 - generator.Number(), v = generator.Number();
    call.ReturnNumber(std::sqrt(-2 * std::log(u)) * std::cos(2 * 3.14159265358979323846 * v));
}

using What = MemberRow::What;

constexpr MemberRow kTextEncodingRows[] = {
    {What::ReadOnly, "InternetName As String", InternetName},
    {What::ReadOnly, "Code As Integer", EncodingCode},
    {What::Method, "Equals(other As TextEncoding) As Boolean", EncodingEquals},
};

constexpr MemberRow kEncodingsRows[] = {
    {What::Shared, "UTF8 As TextEncoding", Encodings<kEncodingUTF8>},
    {What::Shared, "UTF16 As TextEncoding", Encodings<kEncodingUTF16>},
    {What::Shared, "UTF32 As TextEncoding", Encodings<kEncodingUTF32>},
    {What::Shared, "ASCII As TextEncoding", Encodings<kEncodingASCII>},
    {What::Shared, "WindowsLatin1 As TextEncoding", Encodings<kEncodingWindowsLatin1>},
    {What::Shared, "MacRoman As TextEncoding", Encodings<kEncodingMacRoman>},
};

constexpr MemberRow kEndOfLineRows[] = {
    {What::Shared, "Windows As String", Windows},
    {What::Shared, "Unix As String", Unix},
    {What::Shared, "Macintosh As String", Macintosh},
};

constexpr MemberRow kSpecialFolderRows[] = {
    {What::Shared, "Temporary As FolderItem", Temporary},
    {What::Shared, "CurrentWorkingDirectory As FolderItem", CurrentWorkingDirectory},
};

// Value has two functions: the first reads d.Value(key), the second handles the assignment and
// finds the assigned value as the argument after the key.
constexpr MemberRow kDictionaryRows[] = {
    {What::Constructor, "Dictionary()", NewDictionary},
    {What::Method, "Value(key As Variant) As Variant", DictionaryValue, DictionarySetValue},
    {What::Method, "Lookup(key As Variant, default As Variant) As Variant", DictionaryLookup},
    {What::Method, "HasKey(key As Variant) As Boolean", DictionaryHasKey},
    {What::Method, "Remove(key As Variant)", DictionaryRemove},
    {What::Method, "Clear", DictionaryClear},
    {What::Method, "Keys As Variant()", DictionaryKeys},
    {What::Method, "Values As Variant()", DictionaryValues},
    {What::ReadOnly, "Count As Integer", DictionaryCount},
};

constexpr MemberRow kTextInputRows[] = {
    {What::Shared, "Open(file As FolderItem) As TextInputStream", TextInputOpen},
    {What::Method, "ReadLine As String", ReadLine},
    {What::Method, "ReadAll As String", ReadAll},
    {What::ReadOnly, "EOF As Boolean", TextEOF},
    {What::Method, "Close", CloseFileStream},
    {What::Property, "Encoding As TextEncoding", StreamEncodingGet, StreamEncodingSet},
};

constexpr MemberRow kTextOutputRows[] = {
    {What::Shared, "Create(file As FolderItem) As TextOutputStream", TextOutputCreate},
    {What::Shared, "Append(file As FolderItem) As TextOutputStream", TextOutputAppend},
    {What::Method, "Write(text As String)", Write},
    {What::Method, "WriteLine(text As String = \"\")", WriteLine},
    {What::Method, "Close", CloseFileStream},
    {What::Property, "Encoding As TextEncoding", StreamEncodingGet, StreamEncodingSet},
    {What::Property, "Delimiter As String", DelimiterGet, DelimiterSet},
};

constexpr MemberRow kRandomRows[] = {
    {What::Constructor, "Random()", NewRandom},
    {What::Property, "Seed As Integer", SeedGet, SeedSet},
    {What::Method, "Number As Double", Number},
    {What::Method, "InRange(low As Integer, high As Integer) As Integer", InRange},
    {What::Method, "LessThan(count As Integer) As Integer", LessThan},
    {What::Method, "Gaussian As Double", Gaussian},
};

}  // namespace

std::span<const LibraryClass> LibraryClasses() { return kLibraryClasses; }

// Kinds without a table here, such as Date and Color, get an empty span rather than an error.
std::span<const MemberRow> LibraryRows(ClassKind kind) {
    switch (kind) {
    case ClassKind::TextEncoding: return kTextEncodingRows;
    case ClassKind::Encodings: return kEncodingsRows;
    case ClassKind::EndOfLine: return kEndOfLineRows;
    case ClassKind::SpecialFolder: return kSpecialFolderRows;
    case ClassKind::Dictionary: return kDictionaryRows;
    case ClassKind::TextInputStream: return kTextInputRows;
    case ClassKind::TextOutputStream: return kTextOutputRows;
    case ClassKind::Random: return kRandomRows;
    default: return {};
    }
}

// The message for a program that tries to make one of these with New. Null means there is none for
// the kind, as for Dictionary and Random, which have constructors.
const char* LibraryWhyNoNew(ClassKind kind) {
    switch (kind) {
    case ClassKind::TextEncoding: return "a TextEncoding comes from Encodings, such as Encodings.UTF8";
    case ClassKind::TextInputStream: return "a TextInputStream comes from TextInputStream.Open";
    case ClassKind::TextOutputStream: return "a TextOutputStream comes from TextOutputStream.Create or TextOutputStream.Append";
    case ClassKind::Encodings: return "Encodings is a module; write Encodings.UTF8 and the others";
    case ClassKind::SpecialFolder: return "SpecialFolder is a module; write SpecialFolder.Temporary and the others";
    case ClassKind::EndOfLine: return "EndOfLine is a module; write EndOfLine, or EndOfLine.Windows and the others";
    case ClassKind::Color: return "a Color is a value: write RGB(red, green, blue) or &cRRGGBB";
    default: return nullptr;
    }
}

LibraryState::~LibraryState() {
    // Gives back the one reference the map holds for each encoding; an object the program still
    // refers to lives on until that reference goes as well.
    for (auto& [encoding, object] : encodings) Release(object);
}

LibraryState& Runtime::library() {
    // Made at the first call, so a run that uses neither Rnd nor encoding objects does not pay for
    // seeding a generator.
    if (!library_) library_ = std::make_shared<LibraryState>();
    return *library_;
}

uint32_t FreshSeed() {
    std::random_device device;
    const auto now = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    // The clock is mixed in because the standard lets random_device be a fixed sequence. Both
    // halves of the 64-bit count are folded into the 32-bit seed.
    return device() ^ static_cast<uint32_t>(now) ^ static_cast<uint32_t>(now >> 32);
}

Managed* EncodingObject(Runtime& runtime, uint32_t encoding) {
    // A reference to the map's own slot, which is null when the encoding is first asked for, so
    // storing the new object through it also records it for later calls.
    Managed*& object = runtime.library().encodings[encoding];
    if (!object) object = new EncodingData(runtime.classes().Of(ClassKind::TextEncoding), encoding);
    // The reference from new stays with the map, and this one is the caller's. Without it, the
    // caller's Release would destroy the object while the map still points to it.
    Retain(object);
    return object;
}

uint32_t EncodingOf(const Managed* encoding) {
    // The cast is unchecked, so the argument must be a TextEncoding object or null.
    return encoding ? static_cast<const EncodingData*>(encoding)->encoding : kEncodingNone;
}

const char* PlatformEndOfLine() {
#if defined(_WIN32)
    return "\r\n";
#else
    return "\n";
#endif
}

}  // namespace studio::language
