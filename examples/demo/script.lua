print("stoat demo: the game is on its way")
