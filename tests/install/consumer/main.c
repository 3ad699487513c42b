/* A C99 program built against the installed library. */
#include <stdio.h>
#include <uipack/uipack.h>

int main(void) {
    int code = QzCheckEndian();
    printf("byte order %d\n", code);
    return code == 0;
}
