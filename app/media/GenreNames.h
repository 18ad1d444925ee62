#ifndef BRELLOW_APP_MEDIA_GENRENAMES_H
#define BRELLOW_APP_MEDIA_GENRENAMES_H

// The name of genre `number` (0 "Blues" to 147 "Synthpop") of the list ID3
// tags and the MP4 "gnre" item number; null outside the list.
const char* GetGenreName(long number);

#endif
