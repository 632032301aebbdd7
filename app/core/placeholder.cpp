// Settings, ini files and the folder batch live here.
