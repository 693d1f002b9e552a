#pragma once
// Runs a stretch of code with the "C" numeric locale on this thread only. The reader
// libraries format numbers with the process locale, which Qt sets from the user's
// environment at start-up; values must come with "." whatever it is.
#include <clocale>
#include <locale.h>

class TNumericCLocale {
public:
    TNumericCLocale() {
        locale_t base = duplocale(LC_GLOBAL_LOCALE);
        if (!base) return;
        c_ = newlocale(LC_NUMERIC_MASK, "C", base);
        if (!c_) {
            freelocale(base);
            return;
        }
        old_ = uselocale(c_);
    }
    ~TNumericCLocale() {
        if (!c_) return;
        uselocale(old_);
        freelocale(c_);
    }
    TNumericCLocale(const TNumericCLocale&) = delete;
    TNumericCLocale& operator=(const TNumericCLocale&) = delete;

private:
    locale_t c_ = nullptr;
    locale_t old_ = nullptr;
};
