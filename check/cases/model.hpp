// What the six programs must say that is not a server's (servers.hpp): the broadcast's
// announcement and phrase_client's prompt, byte for byte.
#pragma once

#include <string>

inline const std::string announcement = "this is a udp broadcast message";
inline const std::string prompt = "请输入内容:\n发送成功\n从服务器获取内容为 ";
