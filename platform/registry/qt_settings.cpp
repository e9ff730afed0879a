#include "platform/registry/qt_settings.h"

#include "platform/os/machine_root.h"
#include "platform/os/root_folder.h"
#include "platform/registry/key_path.h"
#include "platform/registry/registry.h"

#include <QFileDevice>
#include <QStringList>
#include <QtGlobal>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zel::reg {
namespace {

// Group spellings beyond this many per key fall back to the stored and lower-case ones.
constexpr qsizetype kMaxGroupSpellings = 512;

// What the read function last handed to Qt, per settings file: a write stores only what the
// caller changed, so values that other processes changed meanwhile are not put back.
struct FileState {
    std::string keyPath;
    QSettings::SettingsMap read;
};
std::mutex stateMutex;
std::map<QString, FileState> fileStates;
// Why the last read of a settings file failed, per file: the registry's own words.
std::map<QString, std::string> readErrors;

QString deviceFileName(QIODevice& device) {
    auto* file = qobject_cast<QFileDevice*>(&device);
    return file ? file->fileName() : QString();
}

QVariant toVariant(const Value& v) {
    switch (v.type) {
    case REG_DWORD:
    case REG_DWORD_BIG_ENDIAN:
        // The 32 bits taken as a signed int, as the settings class on Windows gives them.
        if (v.data.size() == 4) return QVariant(int(v.asDword()));
        break;
    case REG_QWORD:
        if (v.data.size() == 8) return QVariant(qlonglong(v.asQword()));
        break;
    case REG_SZ:
    case REG_EXPAND_SZ:
        return QVariant(QString::fromStdString(v.asString()));
    case REG_MULTI_SZ: {
        QStringList items;
        for (const auto& s : v.asMultiString()) items << QString::fromStdString(s);
        return QVariant(items);
    }
    default:
        break;
    }
    return QVariant(QByteArray(reinterpret_cast<const char*>(v.data.data()), qsizetype(v.data.size())));
}

Value fromVariant(std::string name, const QVariant& v) {
    switch (v.typeId()) {
    case QMetaType::Bool:
        return Value::dword(std::move(name), v.toBool() ? 1 : 0);
    case QMetaType::Int:
    case QMetaType::UInt:
        return Value::dword(std::move(name), v.toUInt());
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        return Value::qword(std::move(name), v.toULongLong());
    case QMetaType::QStringList: {
        std::vector<std::string> items;
        for (const auto& s : v.toStringList()) items.push_back(s.toStdString());
        return Value::multiString(std::move(name), items);
    }
    case QMetaType::QByteArray: {
        const QByteArray b = v.toByteArray();
        return Value::binary(std::move(name), std::span(reinterpret_cast<const uint8_t*>(b.constData()), size_t(b.size())));
    }
    default:
        return Value::string(std::move(name), v.toString().toStdString());
    }
}

// Qt compares settings keys with case on Linux, while the registry does not: a group is offered
// in its stored spelling, in lower and upper case, and with its first 1, 2, ... letters capital.
QStringList spellings(const QString& name) {
    const QString lower = name.toLower();
    QStringList out{name, lower, name.toUpper()};
    for (qsizetype k = 1; k < lower.size(); ++k) out << lower.left(k).toUpper() + lower.mid(k);
    out.removeDuplicates();
    return out;
}

void addKey(const Key& key, const QStringList& prefixes, QSettings::SettingsMap& map) {
    for (const auto& v : key.values()) {
        const QVariant value = toVariant(v);
        const QString name = QString::fromStdString(v.name);
        for (const auto& prefix : prefixes) map.insert(prefix + name, value);
    }
    for (const auto& sub : key.subKeyNames()) {
        const auto child = key.openSubKey(sub);
        if (!child) continue;
        const QString name = QString::fromStdString(sub);
        QStringList names = spellings(name);
        if (prefixes.size() * names.size() > kMaxGroupSpellings) names = QStringList{name, name.toLower()};
        names.removeDuplicates();
        QStringList childPrefixes;
        for (const auto& prefix : prefixes)
            for (const auto& n : names) childPrefixes << prefix + n + '/';
        addKey(*child, childPrefixes, map);
    }
}

bool readKey(QIODevice& device, QSettings::SettingsMap& map) {
    const std::string keyPath = QString::fromUtf8(device.readAll()).trimmed().toStdString();
    try {
        if (const auto key = Key::open(keyPath)) addKey(*key, QStringList{QString()}, map);
    } catch (const std::exception& e) {
        qWarning("registry settings for %s: %s", keyPath.c_str(), e.what());
        std::lock_guard lock(stateMutex);
        readErrors[deviceFileName(device)] = e.what();
        return false;
    }
    std::lock_guard lock(stateMutex);
    fileStates[deviceFileName(device)] = {keyPath, map};
    readErrors.erase(deviceFileName(device));
    return true;
}

bool writeKey(QIODevice& device, const QSettings::SettingsMap& map) {
    const QString file = deviceFileName(device);
    FileState state;
    {
        std::lock_guard lock(stateMutex);
        auto it = fileStates.find(file);
        if (it == fileStates.end()) return false;
        state = it->second;
    }
    try {
        std::map<std::string, std::vector<Value>> changes;  // subkey path -> values
        for (auto it = map.begin(); it != map.end(); ++it) {
            auto old = state.read.constFind(it.key());
            if (old != state.read.constEnd() && old.value() == it.value()) continue;
            const qsizetype slash = it.key().lastIndexOf('/');
            QString group = slash < 0 ? QString() : it.key().left(slash);
            group.replace('/', '\\');
            changes[group.toStdString()].push_back(fromVariant(it.key().mid(slash + 1).toStdString(), it.value()));
        }
        Batch batch; // one store write for the whole sync
        for (const auto& [group, values] : changes)
            batch.setValues(group.empty() ? state.keyPath : state.keyPath + "\\" + group, values);
        batch.commit();
    } catch (const std::exception& e) {
        qWarning("registry settings for %s: %s", state.keyPath.c_str(), e.what());
        return false;
    }
    {
        std::lock_guard lock(stateMutex);
        fileStates[file] = {state.keyPath, map};
    }
    // The file keeps naming its key.
    return device.write(QByteArray::fromStdString(state.keyPath + "\n")) > 0;
}

std::string fileNameFor(const std::string& canonicalPath) {
    static const char* hexDigits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : detail::foldName(canonicalPath)) {
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
            out += char(c);
        } else {
            out += '_';
            out += hexDigits[c >> 4];
            out += hexDigits[c & 15];
        }
    }
    return out + ".qtreg";
}

// Settings objects compare a file's size and time to decide whether to read it again; moving the
// time forward at every call makes the next object read the registry afresh.
void touchLater(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return;
    using namespace std::chrono;
    const int64_t nowMs = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    const int64_t oldMs = int64_t(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
    const int64_t ms = std::max(nowMs, oldMs + 1);
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = ms / 1000;
    times[1].tv_nsec = (ms % 1000) * 1000000;
    ::futimens(fd, times);
}

}  // namespace

QSettings::Format qtSettingsFormat() {
    static const QSettings::Format format = QSettings::registerFormat("qtreg", readKey, writeKey);
    return format;
}

std::string qtSettingsReadError(const QString& fileName) {
    std::lock_guard lock(stateMutex);
    const auto it = readErrors.find(fileName);
    return it == readErrors.end() ? std::string() : it->second;
}

QString qtSettingsPath(const QString& keyPath) {
    const auto parsed = detail::parsePath(keyPath.toStdString());
    const std::string canonical = std::string(hiveName(parsed.hive)) +
                                  (parsed.parts.empty() ? "" : "\\" + detail::joinPath(parsed.parts));
    // Made without links, as the store itself: nothing is created or changed outside the machine.
    auto registry = zel::os::RootFolder::open("registry", true, nullptr, 0700);
    auto dir = registry ? registry->sub("qt", true, nullptr, 0700) : std::nullopt;
    const int dirError = errno;
    const std::filesystem::path file = zel::os::machineRoot() / "registry" / "qt" / fileNameFor(canonical);
    if (!dir)
        throw Error(Errc::Io,
                    "cannot open the folder of " + file.string() + ": " + zel::os::whyNotOpened(dirError),
                    file);
    dir->setMode(0700);

    const std::string content = canonical + "\n";
    const int fd = dir->openShared(fileNameFor(canonical), 0600);
    if (fd < 0)
        throw Error(Errc::Io,
                    "cannot create the settings file " + file.string() + ": " + zel::os::whyNotOpened(errno),
                    file);
    std::string current(content.size() + 1, '\0');
    const ssize_t got = ::pread(fd, current.data(), current.size(), 0);
    if (got != ssize_t(content.size()) || current.compare(0, content.size(), content) != 0) {
        const ssize_t wrote = ::ftruncate(fd, 0) == 0 ? ::pwrite(fd, content.data(), content.size(), 0) : -1;
        if (wrote != ssize_t(content.size())) {
            const int error = wrote >= 0 ? ENOSPC : errno; // a short write: the disk is full
            ::close(fd);
            throw Error(Errc::Io,
                        "cannot write the settings file " + file.string() + ": " + std::strerror(error),
                        file);
        }
    }
    touchLater(fd);
    ::close(fd);
    return QString::fromStdString(file.string());
}

}  // namespace zel::reg
