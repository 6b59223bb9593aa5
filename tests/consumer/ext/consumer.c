/* A program of a user of libkinovex-ext: lists the controllers plugged in, one line each, with
 * their serial numbers as hexadecimal bytes. Exit status 0 when one was listed. */
#include <kinovex_ext.h>

#include <stdio.h>
#include <string.h>

int main(void) {
    char version[32];
    kinovex_records* records = NULL;
    size_t i;
    int listed = 0;
    snprintf(version, sizeof version, "%d.%d.%d", KINOVEX_EXT_VERSION_MAJOR,
             KINOVEX_EXT_VERSION_MINOR, KINOVEX_EXT_VERSION_PATCH);
    if (strcmp(version, kinovex_ext_version()) != 0 ||
        strcmp(version, KINOVEX_EXT_EXPECTED_VERSION) != 0) {
        fprintf(stderr, "header %s, library %s, package %s\n", version, kinovex_ext_version(),
                KINOVEX_EXT_EXPECTED_VERSION);
        return 2;
    }
    if (kinovex_list_controllers(NULL, &records) != 0) {
        return 2;
    }
    for (i = 0; i < kinovex_records_count(records); ++i) {
        const char* serial = NULL;
        size_t length = 0;
        size_t k;
        if (!kinovex_record_matched(records, i)) {
            continue;
        }
        kinovex_record_string(records, i, KINOVEX_SERIAL, &serial, &length);
        printf("%04x:%04x serial", kinovex_record_vendor_id(records, i),
               kinovex_record_product_id(records, i));
        for (k = 0; k < length; ++k) {
            printf(" %02x", (unsigned)(unsigned char)serial[k]);
        }
        printf("\n");
        ++listed;
    }
    kinovex_records_free(records);
    return listed > 0 ? 0 : 1;
}
