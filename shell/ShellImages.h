#pragma once
// The main window's image list, drawn at run time. The indexes are fixed: connection
// open 0 / closed 1, database open 2 / closed 3, table 5, update query 7, insert 8,
// delete 9, select 10, report 12, script 13, backup 14, schedule 15, data-transfer
// profile 17, import profile 18, export profile 19; 4, 6, 11 and 16 serve the user
// manager (host, user, column, privilege).
#include <QIcon>
#include <QPixmap>

constexpr int ShellImageCount = 20;
QIcon ShellImage(int index);
// The splash picture (313 x 281).
QPixmap SplashPicture();
