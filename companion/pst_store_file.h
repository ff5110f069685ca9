#pragma once
// Store files written by the PST writer library.
#include "store_output.h"

StoreFileFactory PstStoreFileFactory();
