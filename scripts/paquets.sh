# shellcheck shell=bash
# Debian packages for the project's scripts, to be sourced (Bash, Debian 12 or later):
#   source scripts/paquets.sh
#   install_missing "${kelmo_packages[@]}" libbenchmark-dev
# One place for the apt dance, so that every script asks apt only for what is missing and never
# stops on a question.

# What building and running the program needs: the compiler and Qt, the picture libraries, and
# the fonts and Qt's French translations the windows use. libaom3 is the AV1 encoder libheif
# writes AVIF files with. Tests and benchmarks add their own.
# shellcheck disable=SC2034 # used by the scripts that source this file
kelmo_packages=(cmake make g++ pkg-config qt6-base-dev libgl-dev libjpeg62-turbo-dev liblcms2-dev
    libpng-dev libwebp-dev libtiff-dev libgif-dev libheif-dev libde265-dev libaom3 libexiv2-dev
    fonts-dejavu-core fonts-liberation2 qt6-translations-l10n)

# Installs those of the named packages that are not installed yet, through sudo unless root.
install_missing() {
    local package status missing=() sudo=()
    for package in "$@"; do
        # Several lines when installed for several architectures, hence the pattern.
        status=$(dpkg-query -W -f='${Status}\n' "$package" 2>/dev/null) || true
        [[ $status == *'install ok installed'* ]] || missing+=("$package")
    done
    ((${#missing[@]})) || return 0
    echo "Installing: ${missing[*]}"
    [[ $(id -u) -eq 0 ]] || sudo=(sudo)
    "${sudo[@]}" apt-get update -qq
    # Through env, as sudo would drop a variable set before it; dpkg's progress lines hidden,
    # its errors kept.
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive \
        apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}
