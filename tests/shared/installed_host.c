/* Built against the installed header and library only; the header comes first, so it must stand
 * on its own. Reads the version through the library. */
#include <corvane_service_shared.h>

#include <stdio.h>
#include <string.h>

int main(void) {
    const char* version = corvane_service_get_version();
    printf("%s\n", version);
    return strcmp(version, "3.4.14|3.4.14") == 0 ? 0 : 1;
}
