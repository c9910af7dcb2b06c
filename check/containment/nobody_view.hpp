// The folders under test shown to uid and gid 65534, whom the checker as root runs programs as,
// as theirs: wherever the folder is (a clone in /root, made with a umask of 077), at its own path,
// read-only, with nothing copied. An idmapped bind of the folder, its owner's ids shown as 65534's;
// over the first folder above it that 65534 may not enter, a tmpfs that holds only the way down to
// it, so that the rest stays out of reach. Made in a mount namespace of this process's own, which
// every case's is made from, and which goes with the process.
#pragma once

#include <string>
#include <vector>

// Shows each of `folders` so. For each, "" or why not, where nothing was touched for it (a link on
// its way, which root does not follow for a folder a student may own; a kernel or file system
// without idmapped mounts, as tmpfs before Linux 6.3). `fatal`: why the views failed once this
// process's mounts were touched, where none can be trusted; "" where all went well.
std::vector<std::string> show_to_nobody(const std::vector<std::string>& folders,
                                        std::string& fatal);
