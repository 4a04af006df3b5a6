// The network file built into the program at build time (one zero byte when
// the build found none, which never passes the header check).
#ifndef QUIVRA_NETWORK_EMBEDDED_NETWORK_H
#define QUIVRA_NETWORK_EMBEDDED_NETWORK_H

#include <cstdint>

extern "C" const unsigned char quivra_embedded_network[];
extern "C" const uint64_t quivra_embedded_network_size;

#endif // QUIVRA_NETWORK_EMBEDDED_NETWORK_H
