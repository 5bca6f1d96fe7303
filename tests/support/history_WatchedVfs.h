#pragma once

// SQLite's own file layer with a watcher in it: made the default for as long as it lives, it passes
// every call on to the system's layer and lets a test count the syncs of the write-ahead log and act
// at the moment one happens (replace a file under a commit in flight).

#include <sqlite3.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <stdexcept>

class WatchedVfs {
  public:
    // Called on the thread that syncs, before the sync, with the file's name.
    std::function<void(const char* file)> beforeWalSync;

    WatchedVfs() : m_real(sqlite3_vfs_find(nullptr)) {
        if (!m_real || m_real->iVersion < 3) throw std::runtime_error("no default SQLite file layer");
        m_vfs = *m_real;
        m_vfs.szOsFile = static_cast<int>(sizeof(File)) + m_real->szOsFile;
        m_vfs.zName = "kesta-watched";
        m_vfs.pAppData = this;
        m_vfs.pNext = nullptr;
        m_vfs.xOpen = open;
        m_vfs.xDelete = [](sqlite3_vfs* v, const char* n, int s) { return real(v)->xDelete(real(v), n, s); };
        m_vfs.xAccess = [](sqlite3_vfs* v, const char* n, int f, int* r) {
            return real(v)->xAccess(real(v), n, f, r);
        };
        m_vfs.xFullPathname = [](sqlite3_vfs* v, const char* n, int size, char* out) {
            return real(v)->xFullPathname(real(v), n, size, out);
        };
        m_vfs.xRandomness = [](sqlite3_vfs* v, int n, char* out) {
            return real(v)->xRandomness(real(v), n, out);
        };
        m_vfs.xSleep = [](sqlite3_vfs* v, int us) { return real(v)->xSleep(real(v), us); };
        m_vfs.xCurrentTime = [](sqlite3_vfs* v, double* t) { return real(v)->xCurrentTime(real(v), t); };
        m_vfs.xGetLastError = [](sqlite3_vfs* v, int n, char* out) {
            return real(v)->xGetLastError(real(v), n, out);
        };
        m_vfs.xCurrentTimeInt64 = [](sqlite3_vfs* v, sqlite3_int64* t) {
            return real(v)->xCurrentTimeInt64(real(v), t);
        };
        if (sqlite3_vfs_register(&m_vfs, 1) != SQLITE_OK)
            throw std::runtime_error("SQLite file layer refused");
    }
    ~WatchedVfs() { sqlite3_vfs_unregister(&m_vfs); }
    WatchedVfs(const WatchedVfs&) = delete;
    WatchedVfs& operator=(const WatchedVfs&) = delete;

    int walSyncs() const { return m_walSyncs.load(); }

  private:
    struct File {
        sqlite3_file base;
        WatchedVfs* owner;
        sqlite3_file* real;
        int flags;
        const char* name;
    };

    static sqlite3_vfs* real(sqlite3_vfs* v) { return static_cast<WatchedVfs*>(v->pAppData)->m_real; }
    static File* of(sqlite3_file* f) { return reinterpret_cast<File*>(f); }
    static sqlite3_file* inner(sqlite3_file* f) { return of(f)->real; }

    static int open(sqlite3_vfs* v, sqlite3_filename name, sqlite3_file* f, int flags, int* outFlags) {
        File* file = of(f);
        file->owner = static_cast<WatchedVfs*>(v->pAppData);
        file->real = reinterpret_cast<sqlite3_file*>(file + 1);
        file->flags = flags;
        file->name = name;
        const int rc = real(v)->xOpen(real(v), name, file->real, flags, outFlags);
        file->base.pMethods = file->real->pMethods ? &methods : nullptr;
        return rc;
    }

    static int sync(sqlite3_file* f, int flags) {
        File* file = of(f);
        if (file->flags & SQLITE_OPEN_WAL) {
            if (file->owner->beforeWalSync) file->owner->beforeWalSync(file->name);
            ++file->owner->m_walSyncs;
        }
        return inner(f)->pMethods->xSync(inner(f), flags);
    }

    static constexpr sqlite3_io_methods methods = {
        3,
        [](sqlite3_file* f) { return inner(f)->pMethods->xClose(inner(f)); },
        [](sqlite3_file* f, void* b, int n, sqlite3_int64 o) {
            return inner(f)->pMethods->xRead(inner(f), b, n, o);
        },
        [](sqlite3_file* f, const void* b, int n, sqlite3_int64 o) {
            return inner(f)->pMethods->xWrite(inner(f), b, n, o);
        },
        [](sqlite3_file* f, sqlite3_int64 s) { return inner(f)->pMethods->xTruncate(inner(f), s); },
        sync,
        [](sqlite3_file* f, sqlite3_int64* s) { return inner(f)->pMethods->xFileSize(inner(f), s); },
        [](sqlite3_file* f, int l) { return inner(f)->pMethods->xLock(inner(f), l); },
        [](sqlite3_file* f, int l) { return inner(f)->pMethods->xUnlock(inner(f), l); },
        [](sqlite3_file* f, int* r) { return inner(f)->pMethods->xCheckReservedLock(inner(f), r); },
        [](sqlite3_file* f, int op, void* a) { return inner(f)->pMethods->xFileControl(inner(f), op, a); },
        [](sqlite3_file* f) { return inner(f)->pMethods->xSectorSize(inner(f)); },
        [](sqlite3_file* f) { return inner(f)->pMethods->xDeviceCharacteristics(inner(f)); },
        [](sqlite3_file* f, int r, int s, int e, void volatile** p) {
            return inner(f)->pMethods->xShmMap(inner(f), r, s, e, p);
        },
        [](sqlite3_file* f, int o, int n, int fl) {
            return inner(f)->pMethods->xShmLock(inner(f), o, n, fl);
        },
        [](sqlite3_file* f) { inner(f)->pMethods->xShmBarrier(inner(f)); },
        [](sqlite3_file* f, int d) { return inner(f)->pMethods->xShmUnmap(inner(f), d); },
        [](sqlite3_file* f, sqlite3_int64 o, int n, void** p) {
            return inner(f)->pMethods->xFetch(inner(f), o, n, p);
        },
        [](sqlite3_file* f, sqlite3_int64 o, void* p) {
            return inner(f)->pMethods->xUnfetch(inner(f), o, p);
        },
    };

    sqlite3_vfs* m_real;
    sqlite3_vfs m_vfs{};
    std::atomic<int> m_walSyncs{0};
};
