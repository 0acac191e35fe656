/* Moves the calling process into a network namespace of its own with only loopback up, so that
 * the service's fixed ports are the test's own. Call first thing in main, before any thread. */
#ifndef CORVANE_TEST_PRIVATE_NETWORK_H
#define CORVANE_TEST_PRIVATE_NETWORK_H

#include <stdbool.h>

bool enter_private_network(void);

#endif
