// The C layer's allocator is rcutils' allocator (the real rcutils library).
#ifndef ZORVEX_STANDIN_RCL_ALLOCATOR_H
#define ZORVEX_STANDIN_RCL_ALLOCATOR_H

#include <rcutils/allocator.h>

typedef rcutils_allocator_t rcl_allocator_t;
#define rcl_get_default_allocator rcutils_get_default_allocator

#endif  // ZORVEX_STANDIN_RCL_ALLOCATOR_H
