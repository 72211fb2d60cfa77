#pragma once
// Where downloads are saved and how their files are named, read and written: the download
// folder "小说下载" on the desktop (or under a chosen base folder), one folder per book with its
// progress file and chapter files, and the book files beside it; one download at a time per
// book folder.

#include "store/chapter_files.h"
#include "store/desktop_folder.h"
#include "store/file_io.h"
#include "store/file_names.h"
#include "store/folder_lock.h"
#include "store/progress_file.h"
