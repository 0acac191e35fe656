/* Built against the installed header and library only: reads the version through the library. */
#include <stdio.h>
#include <string.h>

#include <corvane_service_shared.h>

int main(void) {
    const char* version = corvane_service_get_version();
    printf("%s\n", version);
    return strcmp(version, "3.4.14|3.4.14") == 0 ? 0 : 1;
}
