#include "download/HttpDownload.h"

std::string URL32 = "http://download.kveldor.no/ftp/";
std::string URL64 = "http://download.kveldor.no/ftp/64/";
std::string BaseURL = URL64;

void StartDownloadUnit() { BaseURL = URL64; }
