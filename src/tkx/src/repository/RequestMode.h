// Where the repository takes a reply from: the local cache, the web, the web with the
// reply stored, or the web falling back to the cache.
#pragma once

enum class RequestMode : int {
    LocalOnly = 0,
    RemoteOnly = 1,
    RemoteAndStore = 2,
    RemoteOrLocal = 3,
};
