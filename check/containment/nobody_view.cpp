#include "check/containment/nobody_view.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <fcntl.h>
#include <linux/mount.h>
#include <linux/openat2.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "check/containment/descriptor.hpp"

namespace {

std::string errno_text(const std::string& what) { return what + ": " + std::strerror(errno); }

bool write_file(const std::string& path, const std::string& text)
{
    const descriptor fd(open(path.c_str(), O_WRONLY | O_CLOEXEC));
    return fd.get() >= 0 &&
           write(fd.get(), text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

// A user namespace whose ids `uid` and `gid` are the host's 65534, and no other: as an idmapped
// mount's, it shows files of theirs as 65534's and every other file as nobody's in particular.
descriptor namespace_mapping_to_nobody(uid_t uid, gid_t gid, std::string& why)
{
    pipe_ends ready;
    pipe_ends release;
    if (!open_pipe(ready, O_CLOEXEC) || !open_pipe(release, O_CLOEXEC)) {
        why = errno_text("pipe2");
        return {};
    }
    const pid_t child = fork();
    if (child == 0) {
        ready.read.reset();
        release.write.reset();
        char byte = unshare(CLONE_NEWUSER) == 0 ? 'u' : 'x';
        if (write(ready.write.get(), &byte, 1) == 1) {
            (void)!read(release.read.get(), &byte, 1); // held until the parent has the namespace
        }
        _exit(0);
    }
    ready.write.reset();
    release.read.reset();
    char byte = 0;
    descriptor ns;
    if (child < 0) {
        why = errno_text("fork");
    } else if (read(ready.read.get(), &byte, 1) != 1 || byte != 'u') {
        why = "unshare(CLONE_NEWUSER) for the mapping: refused";
    } else {
        const std::string proc = "/proc/" + std::to_string(child);
        if (!write_file(proc + "/uid_map", std::to_string(uid) + " 65534 1") ||
            !write_file(proc + "/gid_map", std::to_string(gid) + " 65534 1")) {
            why = errno_text("writing the mapping's id maps");
        } else {
            ns.reset(open((proc + "/ns/user").c_str(), O_RDONLY | O_CLOEXEC));
            if (!ns.is_open()) {
                why = errno_text("opening the mapping's namespace");
            }
        }
    }
    release.write.reset(); // the child's read ends: it goes
    if (child > 0) {
        waitpid(child, nullptr, 0);
    }
    return ns;
}

// The first folder on the way down to `path` (itself not counted) that others may not enter.
std::filesystem::path first_closed_above(const std::filesystem::path& path)
{
    std::filesystem::path above = "/";
    for (const auto& part : path.parent_path().relative_path()) {
        above /= part;
        struct stat about {};
        if (lstat(above.c_str(), &about) != 0 || (about.st_mode & S_IXOTH) == 0) {
            return above;
        }
    }
    return {};
}

// On the tmpfs over `closed`, the folders down to `to`, open to 65534 whatever the umask: the way
// down, and nothing beside it. A step that is there already was made so, or is a folder's view.
// "" or why not.
std::string way_down(const std::filesystem::path& closed, const std::filesystem::path& to)
{
    std::filesystem::path down = closed;
    for (const auto& part : to.lexically_relative(closed)) {
        down /= part;
        if (mkdir(down.c_str(), 0755) == 0 ? chmod(down.c_str(), 0755) != 0 : errno != EEXIST) {
            return errno_text("the way down to " + to.string() + ": " + down.string());
        }
    }
    return "";
}

} // namespace

namespace {

// A folder's view, made but not yet placed: its path, the first closed folder above it, and the
// idmapped tree.
struct view {
    std::filesystem::path path;
    std::filesystem::path closed;
    descriptor tree;
};

// The view of `folder`, or "" and why not. Nothing of this process's mounts is touched.
std::string view_of(const std::string& folder, view& made)
{
    std::error_code failed;
    std::string at = std::filesystem::absolute(folder, failed).lexically_normal().string();
    while (at.size() > 1 && at.ends_with('/')) {
        at.pop_back(); // "six/" is "six", not a folder within it
    }
    made.path = at;
    // No link followed on the way: a student who owns a folder on it could lead root elsewhere.
    open_how how{};
    how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
    how.resolve = RESOLVE_NO_SYMLINKS;
    const descriptor dir(
        static_cast<int>(syscall(SYS_openat2, AT_FDCWD, at.c_str(), &how, sizeof how)));
    if (dir.get() < 0) {
        return errno_text("opening " + at + " with no link followed");
    }
    struct stat owner {};
    if (fstat(dir.get(), &owner) != 0) {
        return errno_text("fstat " + at);
    }
    std::string why;
    const descriptor mapping(namespace_mapping_to_nobody(owner.st_uid, owner.st_gid, why));
    if (mapping.get() < 0) {
        return why;
    }
    made.tree.reset(static_cast<int>(syscall(SYS_open_tree, dir.get(), "",
                                             OPEN_TREE_CLONE | OPEN_TREE_CLOEXEC | AT_EMPTY_PATH)));
    if (made.tree.get() < 0) {
        return errno_text("open_tree " + at);
    }
    mount_attr attributes{};
    attributes.attr_set =
        MOUNT_ATTR_IDMAP | MOUNT_ATTR_RDONLY | MOUNT_ATTR_NOSUID | MOUNT_ATTR_NODEV;
    attributes.userns_fd = static_cast<__u64>(mapping.get());
    // A clone of a shared mount is a peer of the caller's: what is later mounted on it (a tmpfs,
    // a view within) would show in the caller's namespace and outlive the run.
    attributes.propagation = MS_PRIVATE;
    if (syscall(SYS_mount_setattr, made.tree.get(), "", AT_EMPTY_PATH, &attributes,
                sizeof attributes) != 0) {
        return errno_text("an idmapped mount of " + at);
    }
    made.closed = first_closed_above(made.path);
    return "";
}

} // namespace

std::vector<std::string> show_to_nobody(const std::vector<std::string>& folders, std::string& fatal)
{
    fatal.clear();
    std::vector<std::string> why(folders.size());
    // Every view made before any is placed: a tmpfs placed for one hides the way to another.
    std::vector<view> views;
    for (std::size_t i = 0; i < folders.size(); ++i) {
        view made;
        why[i] = view_of(folders[i], made);
        if (why[i].empty()) {
            views.push_back(std::move(made));
        }
    }
    if (views.empty()) {
        return why;
    }
    // A folder above another is placed first, so that the one within lands on its view.
    std::sort(views.begin(), views.end(),
              [](const view& a, const view& b) { return a.path < b.path; });
    char cwd[4096];
    const std::string here = getcwd(cwd, sizeof cwd) != nullptr ? cwd : "";
    // Only now, with the views in hand (none where no user namespace can be made): from here the
    // mounts are this process's alone. The views are private already.
    if (unshare(CLONE_NEWNS) != 0) {
        fatal = errno_text("unshare(CLONE_NEWNS)");
        return why;
    }
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        fatal = errno_text("making / private");
        return why;
    }
    std::set<std::filesystem::path> covered;
    for (const view& each : views) {
        if (!each.closed.empty() && covered.insert(each.closed).second &&
            mount("tmpfs", each.closed.c_str(), "tmpfs", MS_NOSUID | MS_NODEV,
                  "mode=0755,size=65536") != 0) {
            fatal = errno_text("a tmpfs over " + each.closed.string());
            return why;
        }
        if (!each.closed.empty()) {
            if (std::string failed = way_down(each.closed, each.path); !failed.empty()) {
                fatal = failed;
                return why;
            }
        }
        if (syscall(SYS_move_mount, each.tree.get(), "", AT_FDCWD, each.path.c_str(),
                    MOVE_MOUNT_F_EMPTY_PATH) != 0) {
            fatal = errno_text("move_mount to " + each.path.string());
            return why;
        }
    }
    // The working folder entered again by its path, so that a path relative to it (DIR as the
    // user gave it) leads through the view, not into the folder the view covers. Where a tmpfs
    // covers it (a checker run from elsewhere in /root), the way down to it is made there too,
    // an empty folder from which relative paths lead as before.
    for (const std::filesystem::path& closed : covered) {
        if (!here.empty() && here.starts_with(closed.string() + "/")) {
            if (std::string failed = way_down(closed, here); !failed.empty()) {
                fatal = failed;
                return why;
            }
        }
    }
    if (!here.empty() && chdir(here.c_str()) != 0) {
        fatal = errno_text("entering " + here + " again");
    }
    return why;
}
