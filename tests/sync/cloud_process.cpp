// The local cloud service's process helpers, shared with the api tests.
#include "api/localcloud_process.cpp"
