#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the programs need.
# Idempotent: packages already present are not installed again.
set -euo pipefail

PACKAGES=(
  build-essential libtsan2 cmake ninja-build ccache pkg-config git
  qt6-base-dev qt6-base-dev-tools libqt6opengl6-dev libgl-dev libxcb1-dev
  libqscintilla2-qt6-dev
  libmariadb-dev libmariadb3 mariadb-server mariadb-client
  libicu-dev libsqlite3-dev sqlite3 nettle-dev
  libgcab-dev gcab libgsf-1-dev pxlib-dev mdbtools-dev
  libxlsxwriter-dev libzip-dev zlib1g-dev
  libgtest-dev googletest
  openssl tar xdg-utils cron
  xvfb xauth x11-utils xclip trayer imagemagick openbox xdotool
  systemd libglib2.0-bin
  python3-xlrd libreoffice-calc-nogui python3-openpyxl python3-docx python3-xlwt python3-dbf
  libxml2-utils python3-ldap libreoffice-writer-nogui
  poppler-utils fonts-dejavu-core fonts-wqy-microhei
  python3-dbfread python3-fonttools pspp readstat qpdf
  mdbtools locales hyperfine
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

SUDO=
if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; fi

if [ ${#missing[@]} -ne 0 ]; then
  echo "deps: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# The import tests read numbers under a locale whose decimal separator is a comma.
if ! locale -a 2>/dev/null | grep -qix 'de_DE\.utf-\?8'; then
  $SUDO localedef -i de_DE -f UTF-8 de_DE.UTF-8
fi
