#include "PageArchive.h"

#include "Logs.h"
#include "SafeFileName.h"

#include <zip.h>

#include "FileIo.h"

#include <memory>

namespace {
constexpr const char* EntryName = "SOURCE";
// Far more than one vehicle can store in one second of one day; only a runaway loop gets here.
constexpr int MaxAttempts = 10000;

struct SourceFree {
    void operator()(zip_source_t* source) const { zip_source_free(source); }
};
using SourcePtr = std::unique_ptr<zip_source_t, SourceFree>;

std::string zipErrorText(zip_error_t* error) {
    std::string text = zip_error_strerror(error);
    zip_error_fini(error);
    return text;
}

[[noreturn]] void failArchive(zip_t* archive, const std::string& what) {
    std::string text = what + ": " + zip_strerror(archive);
    zip_discard(archive);
    throw PageArchiveError(text);
}

std::string readSource(zip_source_t* source) {
    if (zip_source_open(source) < 0) throw PageArchiveError("archive buffer cannot be opened");
    zip_stat_t stat;
    zip_stat_init(&stat);
    std::string bytes;
    if (zip_source_stat(source, &stat) == 0 && (stat.valid & ZIP_STAT_SIZE)) {
        bytes.resize(stat.size);
        if (zip_source_read(source, bytes.data(), bytes.size()) != static_cast<zip_int64_t>(bytes.size())) {
            zip_source_close(source);
            throw PageArchiveError("archive buffer cannot be read");
        }
    }
    zip_source_close(source);
    return bytes;
}

// The content of the one entry of an archive held in memory.
std::string entryContent(const std::string& archiveBytes) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_buffer_create(archiveBytes.data(), archiveBytes.size(), 0, &error);
    if (!source) throw PageArchiveError(zipErrorText(&error));
    zip_t* archive = zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error);
    if (!archive) {
        zip_source_free(source);
        throw PageArchiveError(zipErrorText(&error));
    }
    zip_stat_t stat;
    zip_file_t* file = nullptr;
    std::string content;
    if (zip_stat(archive, EntryName, 0, &stat) == 0 && (file = zip_fopen(archive, EntryName, 0))) {
        content.resize(stat.size);
        const zip_int64_t read = zip_fread(file, content.data(), content.size());
        zip_fclose(file);
        if (read != static_cast<zip_int64_t>(content.size())) content.clear();
    }
    zip_discard(archive);
    return content;
}

// Claims path only when no file has that name, and only with the whole archive: a crash while it
// is written leaves a temporary file, never a short archive under its name. False when taken.
bool writeNewFile(const std::filesystem::path& path, std::string_view bytes) {
    try {
        return WriteNewFileAtomically(path, bytes);
    } catch (const std::runtime_error& e) {
        throw PageArchiveError(e.what());
    }
}
} // namespace

std::string pageArchiveName(std::string_view registration, const DateTime& now, int attempt) {
    std::string time = now.isoTime();
    for (char& c : time)
        if (c == ':') c = '_';
    std::string name = SafeFileName(registration) + time;
    if (attempt > 0) name += "_" + std::to_string(attempt);
    return name + ".sve";
}

std::string pageArchiveBytes(std::string_view content, const DateTime& modified) {
    zip_error_t error;
    zip_error_init(&error);
    SourcePtr buffer(zip_source_buffer_create(nullptr, 0, 0, &error));
    if (!buffer) throw PageArchiveError(zipErrorText(&error));
    // The archive gives its source back at close; the kept reference lets us read the result.
    zip_source_keep(buffer.get());
    zip_t* archive = zip_open_from_source(buffer.get(), ZIP_TRUNCATE, &error);
    if (!archive) {
        zip_source_free(buffer.get());
        throw PageArchiveError(zipErrorText(&error));
    }
    zip_source_t* data = zip_source_buffer(archive, content.data(), content.size(), 0);
    if (!data) failArchive(archive, "archive entry");
    const zip_int64_t index = zip_file_add(archive, EntryName, data, ZIP_FL_ENC_CP437);
    if (index < 0) {
        zip_source_free(data);
        failArchive(archive, "archive entry");
    }
    const auto entry = static_cast<zip_uint64_t>(index);
    const int year = modified.year() < 1980 ? 1980 : modified.year();
    const auto dosTime =
        static_cast<zip_uint16_t>(modified.hour() << 11 | modified.minute() << 5 | modified.second() / 2);
    const auto dosDate =
        static_cast<zip_uint16_t>((year - 1980) << 9 | modified.month() << 5 | modified.day());
    if (zip_set_file_compression(archive, entry, ZIP_CM_DEFLATE, 9) < 0 ||
        zip_file_set_external_attributes(archive, entry, 0, ZIP_OPSYS_DOS, 0) < 0 ||
        zip_file_set_dostime(archive, entry, dosTime, dosDate, 0) < 0)
        failArchive(archive, "archive entry");
    if (zip_close(archive) < 0) failArchive(archive, "archive");
    return readSource(buffer.get());
}

std::filesystem::path StorePageArchive(const PageTable& table, const std::filesystem::path& archiveFolder,
                                       std::string_view registration, const Clock& clock, LogSink& log) {
    std::string image;
    table.WritePageImage(image);
    const DateTime now = clock.now();
    logArchiveSize(registration, image.size(), log);
    const std::string archive = pageArchiveBytes(image, now);
    for (int attempt = 0; attempt < MaxAttempts; ++attempt) {
        const std::filesystem::path path = archiveFolder / pageArchiveName(registration, now, attempt);
        if (writeNewFile(path, archive)) return path;
    }
    throw PageArchiveError("No free archive name in \"" + archiveFolder.string() + "\"");
}

bool ArchivingWorks() {
    try {
        const std::string content(4096, '\x5A');
        return entryContent(pageArchiveBytes(content, DateTime::fromParts(2006, 1, 1))) == content;
    } catch (const std::exception&) {
        return false;
    }
}
